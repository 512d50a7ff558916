/*
 * Joins a sample id and its source into the recorder prefix that names one sampled analysis.
 */
#include "tarnwick/base/ego/evaluation/case_names.h"

#include <fmt/format.h>

namespace tarnwick::ego {

std::string sample_case_prefix(std::size_t sample_id, const std::string& source) {
  return fmt::format("sample_{}_{}", sample_id, source);
}

}  // namespace tarnwick::ego
