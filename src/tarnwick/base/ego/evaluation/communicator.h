#pragma once
// What the core needs of the MPI world communicator. The Python layer
// implements it on mpi4py's COMM_WORLD; tests implement it with threads.
// Every operation is collective: all ranks call it in the same order.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::ego {

class Communicator {
 public:
  virtual ~Communicator() = default;

  virtual int rank() const = 0;
  virtual int size() const = 0;

  // Logical OR of every rank's flag, the same on every rank.
  virtual bool allreduce_or(bool flag) = 0;
  // Logical OR of every rank's flag, on a channel of its own: a rank may
  // enter it while other ranks are still inside a collective call of the
  // problem, which it never matches. With a limit, this rank waits at most
  // that long and gets nothing when some rank has not joined by then (the
  // caller must then abort); without one it waits as allreduce_or does.
  virtual std::optional<bool> allreduce_or_within(bool flag, std::optional<std::chrono::milliseconds> limit) = 0;
  // On rank 0 every rank's text (any bytes) in rank order; empty on the
  // other ranks.
  virtual std::vector<std::string> gather(const std::string& text) = 0;
  // Rank 0's bytes on every rank; what the other ranks pass is ignored.
  virtual std::string broadcast(const std::string& bytes) = 0;
  // Ends every process of the communicator. Last resort for an error that
  // would otherwise leave other ranks waiting for ever.
  [[noreturn]] virtual void abort(const std::string& message) = 0;
};

}  // namespace tarnwick::ego
