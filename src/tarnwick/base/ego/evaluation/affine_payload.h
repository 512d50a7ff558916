#pragma once
// Broadcast encoding of the affine model of the linear constraints.

#include "tarnwick/base/ego/evaluation/payload.h"
#include "tarnwick/base/ego/linear/linear_model.h"

namespace tarnwick::ego {

void encode(PayloadWriter& out, const AffineModel& value);
void decode(PayloadReader& in, AffineModel& value);

}  // namespace tarnwick::ego
