/*
 * Writes an affine model's matrix, offset, lower and upper bounds to a payload, and reads them
 * back in that same order, which both sides must keep for the fields to line up.
 */
#include "tarnwick/base/ego/evaluation/affine_payload.h"

namespace tarnwick::ego {

void encode(PayloadWriter& out, const AffineModel& value) {
  encode(out, value.matrix);
  encode(out, value.offset);
  encode(out, value.lower);
  encode(out, value.upper);
}

void decode(PayloadReader& in, AffineModel& value) {
  decode(in, value.matrix);
  decode(in, value.offset);
  decode(in, value.lower);
  decode(in, value.upper);
}

}  // namespace tarnwick::ego
