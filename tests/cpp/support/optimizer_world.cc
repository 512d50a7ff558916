/*
 * Supports optimizer tests on several ranks or on one. WorkingDirectory switches the process's
 * current directory for a scope. OptimizerWorld builds one EgoOptimizer per rank inside
 * FakeWorld::run and records how many collective calls each construction made, so call_kinds can
 * report only the calls made by the body. flushed_lines keeps the console lines that were written
 * with a flush.
 */
#include "support/optimizer_world.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tarnwick::ego::testing {

WorkingDirectory::WorkingDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(path);
}

WorkingDirectory::~WorkingDirectory() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing if the previous directory can no
  // longer be entered.
  std::filesystem::current_path(previous_, ignored);
}

OptimizerWorld::OptimizerWorld(int ranks, const std::function<FakeProblem(int rank)>& make_problem,
                               Controls controls, std::chrono::milliseconds timeout)
    : world_(ranks, timeout), controls_(controls), consoles_(ranks), optimizers_(ranks), construction_calls_(ranks) {
  // The problems are made here, in rank order, on the calling thread, so make_problem needs no
  // thread safety.
  for (int rank = 0; rank < ranks; ++rank) problems_.push_back(make_problem(rank));
}

std::vector<std::exception_ptr> OptimizerWorld::run(const std::function<void(EgoOptimizer&)>& body) {
  // Set once, outside the rank threads, because the working directory is process-wide. It is
  // restored when run returns, after every rank has joined.
  WorkingDirectory cwd(dir_.path());  // the same for every rank: the process has one
  return world_.run([&](Communicator& comm) {
    const int rank = comm.rank();
    optimizers_[rank] = std::make_unique<EgoOptimizer>(problems_[rank], comm, consoles_[rank], controls_);
    // The size of this rank's log at this point is the number of calls its construction made.
    construction_calls_[rank] = world_.calls().at(rank).size();  // this rank's own log
    body(*optimizers_[rank]);
  });
}

std::vector<std::string> OptimizerWorld::call_kinds(int rank) const {
  std::vector<std::string> kinds;
  const auto& calls = world_.calls().at(rank);
  // Example: 2 calls during construction and 5 in total give the kinds of the last 3.
  for (std::size_t i = construction_calls_.at(rank); i < calls.size(); ++i) kinds.push_back(calls[i].kind);
  return kinds;
}

int OptimizerWorld::broadcasts(int rank) const {
  int count = 0;
  for (const std::string& kind : call_kinds(rank)) count += kind == "bcast";
  return count;
}

std::vector<std::string> flushed_lines(const RecordingConsole& console) {
  // A write of several lines adds several lines but only one flag, which misaligns the indexes.
  // The loop bound still keeps every index in range.
  EXPECT_EQ(console.lines.size(), console.flushed.size()) << "a write of several lines";
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < console.lines.size() && i < console.flushed.size(); ++i)
    if (console.flushed[i]) lines.push_back(console.lines[i]);
  return lines;
}

SoloOptimizer::SoloOptimizer(FakeProblem problem_, Controls controls) : problem(std::move(problem_)) {
  // The scratch directory is current only while the optimizer is constructed, then the previous
  // one is restored.
  WorkingDirectory cwd(dir.path());
  optimizer = std::make_unique<EgoOptimizer>(problem, comm, console, controls);
}

}  // namespace tarnwick::ego::testing
