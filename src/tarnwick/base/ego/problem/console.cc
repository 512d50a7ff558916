/*
 * Builds an EGO:INFO line and sends it to the console in one write.
 */
#include "tarnwick/base/ego/problem/console.h"

namespace tarnwick::ego {

void print_info(Console& console, std::string_view message, bool flush) {
  std::string line;
  // Nine prefix characters plus the newline.
  line.reserve(message.size() + 10);
  line.append("EGO:INFO ").append(message).push_back('\n');
  console.write(line, flush);
}

}  // namespace tarnwick::ego
