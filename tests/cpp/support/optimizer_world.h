#pragma once
// Optimizers on several ranks for the tests of the collective operations:
// each rank has its own FakeProblem, RecordingConsole and EgoOptimizer, on
// one FakeWorld. Every optimizer is constructed with one scratch directory as
// the working directory, so rank 0's ledger writes its ego_history.json
// there and nowhere else.
//
//   OptimizerWorld world(3, [](int) { return my_problem(); });
//   auto escaped = world.run([&](EgoOptimizer& optimizer) { ... collective calls ... });
//   world.optimizer(0).samples ...   // inspect afterwards, nothing collective

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_problem.h"
#include "support/fake_world.h"
#include "support/optimizer_harness.h"
#include "support/scratch_dir.h"
#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego::testing {

// Makes path the process's working directory for the object's life.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string previous_;
};

class OptimizerWorld {
 public:
  OptimizerWorld(int ranks, const std::function<FakeProblem(int rank)>& make_problem, Controls controls = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Constructs every rank's optimizer, then runs body on every rank. Returns
  // each rank's escaping error (null when none). The optimizers stay for
  // inspection; their communicators do not, so call nothing collective and
  // nothing that asks for the rank on them afterwards.
  std::vector<std::exception_ptr> run(const std::function<void(EgoOptimizer&)>& body);

  int size() const { return static_cast<int>(problems_.size()); }
  FakeProblem& problem(int rank) { return problems_.at(rank); }
  RecordingConsole& console(int rank) { return consoles_.at(rank); }
  EgoOptimizer& optimizer(int rank) { return *optimizers_.at(rank); }
  const FakeWorld& world() const { return world_; }
  std::string history_file() const { return dir_.file("ego_history.json"); }

  // "allreduce", "gather", "bcast": the collective calls rank made in the
  // body of the last run (those of the construction left out).
  std::vector<std::string> call_kinds(int rank) const;
  int broadcasts(int rank) const;

 private:
  ScratchDir dir_;
  FakeWorld world_;
  Controls controls_;
  std::vector<FakeProblem> problems_;
  std::vector<RecordingConsole> consoles_;
  std::vector<std::unique_ptr<EgoOptimizer>> optimizers_;
  std::vector<std::size_t> construction_calls_;  ///< per rank, in the last run
};

// The lines written with a flush request. Precondition: one line per write.
std::vector<std::string> flushed_lines(const RecordingConsole& console);

// One optimizer on a world of one process, constructed in a scratch working
// directory, for the operations of rank 0 alone.
struct SoloOptimizer {
  explicit SoloOptimizer(FakeProblem problem_, Controls controls = {});

  ScratchDir dir;
  FakeProblem problem;
  SoloComm comm;
  RecordingConsole console;
  std::unique_ptr<EgoOptimizer> optimizer;
};

}  // namespace tarnwick::ego::testing
