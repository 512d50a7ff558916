/*
 * Simulates collective calls with one thread per rank. Every FakeComm call goes into
 * FakeWorld::exchange, which works under one mutex. Each rank deposits a string; the last rank to
 * arrive publishes every rank's string and kind at once; and no rank may begin the next exchange
 * until all ranks have copied the published vectors. A generation counter tells waiting ranks that
 * their round has been published, and departed_ counts the copies still to be made. An abort sets
 * a shared flag and wakes every waiter, each of which then throws FakeAbort.
 */
#include "support/fake_world.h"

#include <thread>

namespace tarnwick::ego::testing {

class FakeComm final : public Communicator {
 public:
  FakeComm(FakeWorld& world, int rank) : world_(world), rank_(rank) {}

  int rank() const override { return rank_; }
  int size() const override { return world_.size(); }

  // Each rank sends "1" or "0", and the result is true when any rank sent "1".
  bool allreduce_or(bool flag) override { return any(*world_.exchange(rank_, "allreduce", flag ? "1" : "0")); }

  std::optional<bool> allreduce_or_within(bool flag, std::optional<std::chrono::milliseconds> limit) override {
    // An empty result means the limit passed before every rank joined.
    const auto all = world_.exchange(rank_, "iallreduce", flag ? "1" : "0", limit);
    if (!all) return std::nullopt;
    return any(*all);
  }

  std::vector<std::string> gather(const std::string& text) override {
    auto all = *world_.exchange(rank_, "gather", text);
    // Only rank 0 keeps the gathered texts; every other rank gets an empty vector.
    if (rank_ != 0) return {};
    return all;
  }

  std::string broadcast(const std::string& bytes) override {
    // Every rank returns rank 0's contribution; the others are discarded.
    return world_.exchange(rank_, "bcast", bytes)->at(0);
  }

  [[noreturn]] void abort(const std::string& message) override {
    world_.abort(rank_, message);
    // The world is marked aborted first, so that other ranks' waits end in FakeAbort, and then
    // this rank unwinds too.
    throw FakeAbort(message);
  }

 private:
  static bool any(const std::vector<std::string>& flags) {
    for (const auto& value : flags)
      if (value == "1") return true;
    return false;
  }

  FakeWorld& world_;
  int rank_;
};

FakeWorld::FakeWorld(int size, std::chrono::milliseconds timeout)
    : size_(size), timeout_(timeout), kinds_(size), slots_(size) {}

std::vector<std::exception_ptr> FakeWorld::run(const std::function<void(Communicator&)>& body) {
  // Resets every counter, flag and log, so nothing carries over from an earlier run.
  calls_.assign(size_, {});
  generation_ = 0;
  arrived_ = departed_ = 0;
  aborted_ = false;
  abort_message_.clear();
  std::vector<std::exception_ptr> errors(size_);
  std::vector<std::thread> threads;
  for (int rank = 0; rank < size_; ++rank) {
    threads.emplace_back([&, rank] {
      FakeComm comm(*this, rank);
      try {
        body(comm);
      } catch (...) {
        // Each exception is stored in its own rank's slot. An exception escaping a thread function
        // would end the process instead.
        errors[rank] = std::current_exception();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return errors;
}

std::optional<std::vector<std::string>> FakeWorld::exchange(int rank, const std::string& kind,
                                                           const std::string& contribution,
                                                           std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock lock(mutex_);
  calls_[rank].push_back({kind});
  // The world timeout bounds every wait. given_up applies the caller's limit only to the wait for
  // the other ranks to join.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  const auto given_up = limit ? std::chrono::steady_clock::now() + *limit : deadline;
  auto wait_for = [&](auto ready) {
    while (!ready()) {
      if (aborted_) throw FakeAbort("communicator aborted: " + abort_message_);
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && !ready())
        throw FakeHang("rank " + std::to_string(rank) + " waited for ever in " + kind);
    }
  };
  // Wait until the previous exchange has been read by everyone.
  wait_for([&] { return departed_ == 0 || aborted_; });
  if (aborted_) throw FakeAbort("communicator aborted: " + abort_message_);
  const long long my_generation = generation_;
  kinds_[rank] = kind;
  slots_[rank] = contribution;
  // The last rank to arrive publishes copies of the slots and kinds and resets arrived_ for the
  // next round. Setting departed_ to size holds back the next exchange until every rank has read
  // this one.
  if (++arrived_ == size_) {
    published_ = slots_;
    published_kinds_ = kinds_;
    arrived_ = 0;
    departed_ = size_;
    ++generation_;
    changed_.notify_all();
  } else {
    // On timeout this rank withdraws by undoing its own arrival. Its stale slot is overwritten the
    // next time it joins.
    if (limit && !changed_.wait_until(lock, given_up, [&] { return generation_ != my_generation || aborted_; })) {
      --arrived_;
      return std::nullopt;
    }
    wait_for([&] { return generation_ != my_generation || aborted_; });
    if (aborted_) throw FakeAbort("communicator aborted: " + abort_message_);
  }
  std::vector<std::string> result = published_;
  std::vector<std::string> result_kinds = published_kinds_;
  // The last rank to copy wakes any ranks that are waiting at the top for departed_ to reach zero.
  if (--departed_ == 0) changed_.notify_all();
  // Kinds are checked only after this rank has copied the results and released the round. That way
  // every rank throws FakeMismatch, rather than some ranks waiting forever.
  for (const auto& other : result_kinds)
    if (other != kind)
      throw FakeMismatch("rank " + std::to_string(rank) + " called " + kind + " while another rank called " + other);
  return result;
}

void FakeWorld::stall(int rank) {
  std::unique_lock lock(mutex_);
  // Waits only for an abort. It ends in FakeHang once the timeout passes, or in FakeAbort.
  if (!changed_.wait_for(lock, timeout_, [&] { return aborted_; }))
    throw FakeHang("rank " + std::to_string(rank) + " waited for ever inside the problem");
  throw FakeAbort("communicator aborted: " + abort_message_);
}

void FakeWorld::abort(int, const std::string& message) {
  std::lock_guard lock(mutex_);
  // The first abort's message is kept; later aborts only wake the waiters again.
  if (!aborted_) {
    aborted_ = true;
    abort_message_ = message;
  }
  changed_.notify_all();
}

void run_ranks(int n, const std::function<void(Communicator&)>& body) {
  FakeWorld world(n);
  auto errors = world.run(body);
  // All threads have already been joined, so the error rethrown is that of the lowest failing
  // rank.
  for (auto& error : errors)
    if (error) std::rethrow_exception(error);
}

}  // namespace tarnwick::ego::testing
