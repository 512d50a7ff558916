#pragma once
// The phase clock: seconds since the last reset, on this process's own
// monotonic clock.

#include <chrono>
#include <optional>

namespace tarnwick::ego {

class PhaseTimer {
 public:
  void reset() { start_ = std::chrono::steady_clock::now(); }
  bool started() const { return start_.has_value(); }
  // Throws TypeError before the first reset (there is no phase yet).
  double elapsed() const;
  // The phase start on the monotonic clock, in seconds (perf_counter's clock).
  double start_seconds() const { return std::chrono::duration<double>(start_->time_since_epoch()).count(); }

 private:
  std::optional<std::chrono::steady_clock::time_point> start_;
};

}  // namespace tarnwick::ego
