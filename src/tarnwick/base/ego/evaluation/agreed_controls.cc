#include "tarnwick/base/ego/evaluation/agreed_controls.h"

#include <fmt/format.h>

#include <exception>
#include <string>
#include <vector>

#include "tarnwick/base/ego/evaluation/decision_channel.h"
#include "tarnwick/base/ego/evaluation/payload.h"
#include "tarnwick/base/ego/problem/controls.h"

namespace tarnwick::ego {

// Static, not in an unnamed namespace: the broadcast finds them by argument
// lookup in this namespace.
static void encode(PayloadWriter& out, const Controls& c) {
  for (long long value : {c.n_doe, c.ego_n_iters, c.seed, c.n_multi_start}) encode(out, value);
  for (double value : {c.cstr_tol, c.ei_tol, c.ego_tol}) encode(out, value);
}

static void decode(PayloadReader& in, Controls& c) {
  for (long long* value : {&c.n_doe, &c.ego_n_iters, &c.seed, &c.n_multi_start}) decode(in, *value);
  for (double* value : {&c.cstr_tol, &c.ei_tol, &c.ego_tol}) decode(in, *value);
}

namespace {

// What a refusing rank tells rank 0: the kind, text and host kind of its
// error.
std::string refusal_report(const std::exception& error) {
  const auto* own = dynamic_cast<const Error*>(&error);
  PayloadWriter out;
  encode(out, static_cast<long long>(classify_error(error)));
  encode(out, error_text(error));
  encode(out, own ? own->host_kind() : std::string());
  return out.bytes();
}

// Rank 0's reading of every rank's report (rank order; rank 0's own is
// not read): the lowest refusing rank's error, raised as an error of its
// kind naming that rank. Returns when no other rank refused.
void raise_lowest_refusal(const std::vector<std::string>& reports) {
  for (std::size_t rank = 1; rank < reports.size(); ++rank) {
    if (reports[rank].empty()) continue;
    PayloadReader in(reports[rank]);
    long long kind = 0;
    std::string text, host_kind;
    decode(in, kind);
    decode(in, text);
    decode(in, host_kind);
    raise_error(static_cast<ErrorKind>(kind), fmt::format("{} (on process {})", text, rank), nullptr, host_kind);
  }
}

}  // namespace

Controls agree_on_controls(Communicator& comm, const std::function<Controls()>& read_controls) {
  Controls controls;
  std::exception_ptr refusal;
  std::string report;
  try {
    controls = read_controls();
    validate_controls(controls);
  } catch (const HostInterrupt&) {
    throw;  // a stop request, not a refused control
  } catch (const std::exception& error) {
    refusal = std::current_exception();
    report = refusal_report(error);
  } catch (...) {
    refusal = std::current_exception();
    report = refusal_report(RuntimeError("unknown error"));
  }
  const std::vector<std::string> reports = comm.gather(report);
  DecisionChannel decisions(comm);
  return decisions.broadcast<Controls>([&] {
    if (refusal) std::rethrow_exception(refusal);
    raise_lowest_refusal(reports);
    return controls;
  });
}

}  // namespace tarnwick::ego
