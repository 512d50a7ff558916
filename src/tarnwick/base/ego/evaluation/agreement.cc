/*
 * Brings every rank to one verdict on a step that each rank may fail alone. Each rank ORs its
 * failed flag across the communicator, then all ranks gather their first error texts to rank 0,
 * which keeps the first non-empty text in rank order or the default. The bounded form lets a
 * failed rank wait only failure_wait for that reduction and aborts all ranks if it times out.
 */
#include "tarnwick/base/ego/evaluation/agreement.h"

#include <fmt/format.h>

#include "tarnwick/base/ego/evaluation/decision_channel.h"

namespace tarnwick::ego {

const std::string& LocalFailure::text() const {
  static const std::string none;
  return first_error_ ? *first_error_ : none;
}

void LocalFailure::record_error(const std::string& text) {
  if (!first_error_) first_error_ = text;
}

namespace {

// The gather that follows the reduction, and rank 0's message.
AgreedFailure gather_message(Communicator& comm, bool failed, const LocalFailure& local,
                             std::string_view default_text) {
  AgreedFailure agreed;
  agreed.failed = failed;
  const std::vector<std::string> texts = comm.gather(local.text());
  // Every rank joins the gather, even when nothing failed, so that the collective calls stay
  // matched; only rank 0 of a failed step builds a message.
  if (!agreed.failed || comm.rank() != 0) return agreed;
  agreed.message = std::string(default_text);
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    agreed.message = text;
    break;
  }
  return agreed;
}

}  // namespace

AgreedFailure agree_on_failure(Communicator& comm, const LocalFailure& local, std::string_view default_text) {
  return gather_message(comm, comm.allreduce_or(local.failed()), local, default_text);
}

AgreedFailure agree_on_failure_within(Communicator& comm, const LocalFailure& local, std::string_view default_text,
                                      std::chrono::milliseconds failure_wait, std::string_view step_name) {
  const bool failed = local.failed();
  // Only a rank that failed gets a limit; a rank that did not fail passes nullopt and waits as
  // long as it takes.
  const std::optional<bool> any_failed =
      comm.allreduce_or_within(failed, failed ? std::optional(failure_wait) : std::nullopt);
  if (!any_failed) {
    abort_all_ranks(comm,
                    fmt::format("hit an error in {} and the other ranks did not reach the failure agreement "
                                "within {:g} s",
                                step_name, std::chrono::duration<double>(failure_wait).count()),
                    local.text().empty() ? default_text : std::string_view(local.text()));
  }
  return gather_message(comm, *any_failed, local, default_text);
}

}  // namespace tarnwick::ego
