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
  // Sets the phase start to a reading of that clock; absent: no phase.
  void set_start_seconds(std::optional<double> seconds) {
    if (!seconds) return start_.reset();
    start_ = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*seconds)));
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> start_;
};

}  // namespace tarnwick::ego
