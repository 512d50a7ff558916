#pragma once
// File-system errors worded as Python words them:
//   "[Errno 13] Permission denied: '/path/ego_history.json'"

#include <string>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

OSError os_error(int error_number, const std::string& path);

}  // namespace tarnwick::ego
