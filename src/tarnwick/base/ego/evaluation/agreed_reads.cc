#include "tarnwick/base/ego/evaluation/agreed_reads.h"

#include <vector>

namespace tarnwick::ego {
namespace {

// What a rank tells rank 0 of its failure: "" when none, else whether it
// has a text ('t' or '-') followed by the error kind.
std::string failure_tag(const LocalFailure& failure, ErrorKind kind) {
  if (!failure.failed()) return "";
  std::string tag = failure.text().empty() ? "-" : "t";
  tag += std::to_string(static_cast<long long>(kind));
  return tag;
}

// The rank whose failure every rank raises, by its tag: the first with a
// text, else the first that failed.
std::size_t chosen_rank(const std::vector<std::string>& tags) {
  for (std::size_t rank = 0; rank < tags.size(); ++rank)
    if (!tags[rank].empty() && tags[rank][0] == 't') return rank;
  for (std::size_t rank = 0; rank < tags.size(); ++rank)
    if (!tags[rank].empty()) return rank;
  return 0;
}

}  // namespace

// Called from within the handler of the error.
void AgreedReads::record(const std::exception& error) {
  if (!failure_.failed()) {
    kind_ = classify_error(error);
    original_ = std::current_exception();
  }
  failure_.record_error(error_text(error));
}

NdArray AgreedReads::get_val(const std::string& name) {
  try {
    return problem_.get_val(name);
  } catch (const std::exception& error) {
    record(error);
    return NdArray{};
  }
}

void AgreedReads::final_setup() {
  try {
    problem_.final_setup();
  } catch (const std::exception& error) {
    record(error);
  }
}

void AgreedReads::check(const std::function<void()>& step) {
  if (failure_.failed()) return;
  try {
    step();
  } catch (const HostInterrupt&) {
    throw;  // a stop request, not a failed check
  } catch (const std::exception& error) {
    record(error);
  }
}

void AgreedReads::agree(DecisionChannel& decisions) {
  settle(decisions, [&](const LocalFailure& failure) {
    return agree_on_failure(decisions.comm(), failure, "unknown error");
  });
}

void AgreedReads::agree_within(DecisionChannel& decisions, std::chrono::milliseconds failure_wait,
                               std::string_view step_name) {
  settle(decisions, [&](const LocalFailure& failure) {
    return agree_on_failure_within(decisions.comm(), failure, "unknown error", failure_wait, step_name);
  });
}

void AgreedReads::settle(DecisionChannel& decisions,
                         const std::function<AgreedFailure(const LocalFailure&)>& agreement) {
  const LocalFailure failure = failure_;
  const std::exception_ptr original = original_;
  const ErrorKind kind = kind_;
  failure_ = LocalFailure{};
  original_ = nullptr;

  const AgreedFailure agreed = agreement(failure);
  if (!agreed.failed) return;
  const std::vector<std::string> tags = decisions.comm().gather(failure_tag(failure, kind));
  decisions.broadcast<bool>([&]() -> bool {
    const std::size_t rank = chosen_rank(tags);
    if (rank == 0 && original) std::rethrow_exception(original);
    raise_error(static_cast<ErrorKind>(std::stoll(tags[rank].substr(1))), agreed.message);
  });
}

}  // namespace tarnwick::ego
