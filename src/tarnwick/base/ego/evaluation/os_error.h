#pragma once
// File-system errors worded as Python words them:
//   "[Errno 13] Permission denied: '/path/ego_history.json'"

#include <string>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

// With a consequence, what the error means is added to the system's words:
//   "[Errno 13] Permission denied; <consequence>: '/path'"
// (Python shows the strerror text, which carries it, the same way).
OSError os_error(int error_number, const std::string& path, const std::string& consequence = "");

}  // namespace tarnwick::ego
