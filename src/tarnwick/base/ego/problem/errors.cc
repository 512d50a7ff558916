/*
 * Returns a caught error's user text: the core's own message(), else what().
 */
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

std::string error_text(const std::exception& error) {
  if (const auto* own = dynamic_cast<const Error*>(&error)) return own->message();
  return error.what();
}

}  // namespace tarnwick::ego
