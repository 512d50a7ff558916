#pragma once
// The console: standard output of the host process.

#include <string>
#include <string_view>

namespace tarnwick::ego {

class Console {
 public:
  virtual ~Console() = default;
  // Writes text as one write; flushes the stream afterwards when asked.
  virtual void write(std::string_view text, bool flush) = 0;
};

// "EGO:INFO " + message + "\n" in one write. No rank test: callers print on
// rank 0 only.
void print_info(Console& console, std::string_view message, bool flush = false);

}  // namespace tarnwick::ego
