// The history ledger's methods of EgoOptimizer: thin bindings of the free
// functions in history_record.h, history_file.h and doe_restart.h to the
// optimizer's state. All of them run on rank 0 only and make no MPI call.

#include "tarnwick/base/ego/evaluation/ledger.h"

#include <fmt/format.h>

#include "tarnwick/base/ego/evaluation/atomic_file.h"
#include "tarnwick/base/ego/evaluation/doe_restart.h"
#include "tarnwick/base/ego/evaluation/history_file.h"
#include "tarnwick/base/ego/evaluation/history_record.h"
#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego {

std::vector<nlohmann::json> EgoOptimizer::read_history_records() {
  // Within a run, the file at the place the run fixed; else where the path
  // leads now.
  const std::string path = ledger.place.fixed() ? ledger.place.read_path() : ledger.history_file;
  // Noted before the read: a version written meanwhile counts as unseen.
  ledger.seen = file_stamp(path);
  LoadedHistory loaded = load_history_records(path);
  ledger.set_aside_before_first_write = loaded.unreadable;
  ledger.unreadable_reason = std::move(loaded.reason);
  return std::move(loaded.records);
}

// The first write of a run rewrites the top-level n_doe and dimension: the
// restart judgement is made on the file as it was just before it.
void EgoOptimizer::write_history_file() {
  if (!saved_doe_before_run) saved_doe_before_run = judge_history_file();
  write_history(ledger, controls.n_doe, model.dimension(), console);
}

// The record joins the ledger before the write, so a failed write loses it
// from the file only until the next successful one.
void EgoOptimizer::append_history_record(const Eigen::VectorXd& x, const std::optional<Evaluation>& evaluation,
                                         const std::string& sample_source, bool feasible) {
  ledger.records.push_back(build_history_record(model, ledger.records.size(), x, evaluation, sample_source, feasible));
  write_history_file();
}

void EgoOptimizer::claim_history_folder() {
  // Room for the file as it is and a generous record more.
  const std::size_t bytes = history_file_text(controls.n_doe, model.dimension(), ledger.records).size() + (64 << 10);
  FolderClaim claim = claim_folder(ledger.history_file, bytes, ledger.lock_call);
  ledger.place = std::move(claim.place);
  ledger.folder_lock = std::move(claim.lock);
  if (!claim.no_locks.empty())
    print_info(fmt::format("The file system of the folder {} offers no file locks ({}): nothing stops another "
                           "optimizer there from overwriting the history file during this run.",
                           ledger.place.folder(), claim.no_locks),
               true);
  if (!claim.folder_unlocked.empty())
    print_info(fmt::format("The folder {} itself cannot be locked ({}): only the lock file {} keeps another "
                           "optimizer out, so removing, renaming or replacing that file during this run lets one "
                           "in to overwrite the history file.",
                           ledger.place.folder(), claim.folder_unlocked, ledger.place.name() + ".lock"),
               true);
  // Another optimizer may have rewritten the file since this one read or
  // wrote it, or the path may lead to another file now: the run goes on
  // from the file as it is, so that none of the other's records is dropped.
  if (file_stamp(ledger.place.read_path()) != ledger.seen) ledger.records = read_history_records();
}

DoeReuseResult EgoOptimizer::load_saved_doe_history() const {
  return saved_doe_before_run ? *saved_doe_before_run : judge_history_file();
}

DoeReuseResult EgoOptimizer::judge_history_file() const {
  RestartExpectation expected{controls.n_doe, model.dimension(), model.objective_name, {},
                               model.recorded_design_vars()};
  for (std::size_t i = 0; i < model.constraints.size(); ++i)
    expected.constraints.emplace_back(model.constraints[i].name, model.constraint_scalers.at(i).size());
  if (!ledger.place.fixed()) return load_saved_doe(ledger.history_file, expected);
  // Within a run, the run's own file is read, named by the path while the
  // path still leads to it.
  const std::string own = ledger.place.read_path();
  const bool path_leads_there = file_stamp(ledger.history_file) == file_stamp(own);
  return load_saved_doe(path_leads_there ? ledger.history_file : ledger.place.file(), expected, own);
}

}  // namespace tarnwick::ego
