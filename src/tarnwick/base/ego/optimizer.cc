#include "tarnwick/base/ego/optimizer.h"

#include <filesystem>

#include "tarnwick/base/ego/evaluation/agreed_reads.h"
#include "tarnwick/base/ego/problem/controls.h"

namespace tarnwick::ego {

EgoOptimizer::EgoOptimizer(Problem& problem_, Communicator& comm_, Console& console_, Controls controls_)
    : problem(problem_), comm(comm_), console(console_), controls(controls_), decisions(comm_) {
  validate_controls(controls);
  ledger.history_file = (std::filesystem::current_path() / "ego_history.json").string();
  // OpenMDAO folds a declared unit into total_scaler / total_adder only in
  // its final set-up (collective), so it comes before any metadata is read:
  // bounds, tolerances and reports are then in the model's units. It keeps
  // the values set since setup().
  AgreedReads setup(problem);
  setup.final_setup();
  setup.agree_within(decisions, kProblemStepFailureWait, "the problem's final set-up");
  parse_problem();
  // The warning and the file are rank 0's alone. An error that escapes them
  // would end the construction on rank 0 only, so it may not escape quietly.
  if (is_root()) {
    if (const auto warning = tolerance_balance_warning(controls, !model.nonlinear_terms.empty()))
      abort_on_escape(comm, "printing a construction warning", [&] { print_info(*warning); });
    ledger.records = abort_on_escape(comm, "loading the history file", [&] { return read_history_records(); });
  }
}

void EgoOptimizer::print_info(std::string_view message, bool flush) {
  try {
    ego::print_info(console, message, flush);
  } catch (const HostInterrupt&) {
    throw;  // a stop request, not a failed console
  } catch (...) {
    decisions.note_console_error();
    throw;
  }
}

}  // namespace tarnwick::ego
