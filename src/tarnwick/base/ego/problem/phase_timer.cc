/*
 * Reports seconds since the phase start set by reset or set_start_seconds, and throws TypeError
 * when no start is set.
 */
#include "tarnwick/base/ego/problem/phase_timer.h"

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

double PhaseTimer::elapsed() const {
  if (!start_) throw TypeError("unsupported operand type(s) for -: 'float' and 'NoneType'");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - *start_).count();
}

}  // namespace tarnwick::ego
