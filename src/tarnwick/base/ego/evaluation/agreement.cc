#include "tarnwick/base/ego/evaluation/agreement.h"

namespace tarnwick::ego {

const std::string& LocalFailure::text() const {
  static const std::string none;
  return first_error_ ? *first_error_ : none;
}

void LocalFailure::record_error(const std::string& text) {
  if (!first_error_) first_error_ = text;
}

AgreedFailure agree_on_failure(Communicator& comm, const LocalFailure& local, std::string_view default_text) {
  AgreedFailure agreed;
  agreed.failed = comm.allreduce_or(local.failed());
  const std::vector<std::string> texts = comm.gather(local.text());
  if (!agreed.failed || comm.rank() != 0) return agreed;
  agreed.message = std::string(default_text);
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    agreed.message = text;
    break;
  }
  return agreed;
}

}  // namespace tarnwick::ego
