#pragma once
// An in-process stand-in for an MPI world: one thread per rank, collective
// operations matched in order. A rank that waits longer than the timeout
// throws FakeHang instead of waiting for ever, and a collective call whose
// kind differs between ranks throws FakeMismatch on every rank, so tests see
// protocol faults as failures rather than as a frozen test binary.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarnwick/base/ego/evaluation/communicator.h"

namespace tarnwick::ego::testing {

struct FakeHang : std::runtime_error { using std::runtime_error::runtime_error; };
struct FakeMismatch : std::runtime_error { using std::runtime_error::runtime_error; };
struct FakeAbort : std::runtime_error { using std::runtime_error::runtime_error; };

// Log of one collective call, as seen by one rank.
struct CollectiveCall {
  std::string kind;  ///< "allreduce", "iallreduce" (allreduce_or_within), "gather", "bcast"
};

class FakeWorld {
 public:
  explicit FakeWorld(int size, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Runs body(comm) for every rank on its own thread and waits for all.
  // Returns each rank's escaping exception (null when it returned normally).
  std::vector<std::exception_ptr> run(const std::function<void(Communicator&)>& body);

  int size() const { return size_; }
  // Every collective call each rank made in the last run, in order.
  const std::vector<std::vector<CollectiveCall>>& calls() const { return calls_; }
  bool aborted() const { return aborted_; }
  const std::string& abort_message() const { return abort_message_; }

  // Called by rank inside a step: it waits there as in a collective call of
  // the problem that some other rank never joins, until a rank aborts the
  // world (FakeAbort) or the timeout passes (FakeHang).
  [[noreturn]] void stall(int rank);

 private:
  friend class FakeComm;
  // Deposits this rank's contribution and returns every rank's contribution
  // to this exchange, in rank order. With a limit, a rank that the others
  // have not all joined by then withdraws its contribution and gets nothing.
  std::optional<std::vector<std::string>> exchange(int rank, const std::string& kind, const std::string& contribution,
                                                   std::optional<std::chrono::milliseconds> limit = std::nullopt);
  void abort(int rank, const std::string& message);

  int size_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long long generation_ = 0;
  int arrived_ = 0;
  int departed_ = 0;
  std::vector<std::string> kinds_;
  std::vector<std::string> slots_;
  std::vector<std::string> published_;
  std::vector<std::string> published_kinds_;
  bool aborted_ = false;
  std::string abort_message_;
  std::vector<std::vector<CollectiveCall>> calls_;
};

// Runs body on n ranks and rethrows the first rank's escaping exception
// (rank order) after all ranks have finished.
void run_ranks(int n, const std::function<void(Communicator&)>& body);

}  // namespace tarnwick::ego::testing
