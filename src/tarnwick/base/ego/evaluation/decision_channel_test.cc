/*
 * Tests DecisionChannel and abort_on_escape by running one body on every rank of a FakeWorld and
 * comparing what each rank saw. run_broadcast gives each rank its own channel and turns the three
 * error kinds the tests raise into "Kind: text" strings, so a single expectation checks that all
 * ranks raised alike. The cases cover value broadcasts, errors with and without a prefix, pending
 * on_root errors, OS error details, console errors around a record, stop requests, optional vector
 * payloads and aborting on an escaped error.
 */
#include "tarnwick/base/ego/evaluation/decision_channel.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/fake_world.h"

namespace tarnwick::ego {
namespace {

using testing::FakeWorld;

// What each rank saw: the value, or the kind and text of the error it raised.
struct Outcome {
  std::optional<double> value;
  std::string error;
};

// Each rank writes only its own outcomes slot, indexed by rank; an error of any other kind escapes
// body and is reported through world.run's errors, which the loop below turns into a failure.
std::vector<Outcome> run_broadcast(int ranks, const std::function<void(DecisionChannel&, Outcome&)>& body) {
  FakeWorld world(ranks);
  std::vector<Outcome> outcomes(ranks);
  auto errors = world.run([&](Communicator& comm) {
    DecisionChannel channel(comm);
    try {
      body(channel, outcomes[comm.rank()]);
    } catch (const ValueError& e) {
      outcomes[comm.rank()].error = std::string("ValueError: ") + e.what();
    } catch (const RuntimeError& e) {
      outcomes[comm.rank()].error = std::string("RuntimeError: ") + e.what();
    } catch (const OSError& e) {
      outcomes[comm.rank()].error = std::string("OSError: ") + e.what();
    }
  });
  for (auto& error : errors) EXPECT_FALSE(error) << "a rank escaped or hung";
  return outcomes;
}

TEST(DecisionChannel, EveryRankContinuesWithRankZerosValue) {
  // The counter is shared by all three ranks, yet only rank 0 may call the work, so it must end at
  // 1.
  std::atomic<int> calls = 0;
  auto outcomes = run_broadcast(3, [&](DecisionChannel& channel, Outcome& out) {
    out.value = channel.broadcast<double>([&] { ++calls; return 4.5; });
  });
  EXPECT_EQ(calls, 1);
  for (const auto& out : outcomes) EXPECT_EQ(out.value, 4.5);
}

TEST(DecisionChannel, RankZerosErrorIsRaisedOnEveryRank) {
  struct Case {
    std::string prefix;
    std::string expected;
  };
  // Without a prefix every rank raises the original kind, ValueError; with one, every rank raises
  // RuntimeError whose text is the prefix followed by the original text.
  for (const Case& c : {Case{"", "ValueError: bad design"},
                        Case{"Unable to select EGO infill: ", "RuntimeError: Unable to select EGO infill: bad design"}}) {
    auto outcomes = run_broadcast(3, [&](DecisionChannel& channel, Outcome& out) {
      out.value = channel.broadcast<double>([]() -> double { throw ValueError("bad design"); }, c.prefix);
    });
    for (const auto& out : outcomes) {
      EXPECT_FALSE(out.value);
      EXPECT_EQ(out.error, c.expected);
    }
  }
}

TEST(DecisionChannel, PendingRootErrorTravelsInTheNextBroadcastUnprefixed) {
  std::atomic<int> later_work = 0;
  auto outcomes = run_broadcast(3, [&](DecisionChannel& channel, Outcome& out) {
    // The first on_root error is kept and the next on_root skipped; the broadcast then carries
    // that pending OSError unprefixed despite its own prefix, and its work is never called.
    channel.on_root([] { throw OSError("disk full"); });
    channel.on_root([&] { ++later_work; });  // skipped: an error is pending
    out.value = channel.broadcast<double>([] { return 1.0; }, "Unable to select EGO infill: ");
  });
  EXPECT_EQ(later_work, 0);
  for (const auto& out : outcomes) EXPECT_EQ(out.error, "OSError: disk full");
}

TEST(DecisionChannel, FileErrorsKeepTheirErrnoAndFileNameOnEveryRank) {
  FakeWorld world(3);
  std::vector<std::optional<OSError>> seen(3);
  world.run([&](Communicator& comm) {
    DecisionChannel channel(comm);
    // Besides the message, the errno value, strerror text and file name travel, so the other ranks
    // rebuild an OSError with the same details.
    channel.on_root([] { throw OSError("[Errno 13] Permission denied: '/d/h.json'", 13, "Permission denied", "/d/h.json"); });
    try {
      channel.broadcast<bool>([] { return true; });
    } catch (const OSError& error) {
      seen[comm.rank()] = error;
    }
  });
  for (const auto& error : seen) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "[Errno 13] Permission denied: '/d/h.json'");
    EXPECT_EQ(error->error_number(), 13);
    EXPECT_EQ(error->strerror_text(), "Permission denied");
    EXPECT_EQ(error->filename(), "/d/h.json");
  }
}

// A completed analysis is recorded while only the console's error is
// pending; any other pending error stops the record and is raised at once.
TEST(DecisionChannel, OnlyAConsoleErrorWaitsForTheRecord) {
  // With a console error, broadcast_before_record leaves it pending and gives false to every rank,
  // record_on_root still runs once, and the final broadcast raises it; otherwise
  // broadcast_before_record raises at once, so out.value stays empty and nothing is recorded.
  for (const bool from_console : {true, false}) {
    SCOPED_TRACE(from_console ? "console error" : "other error");
    std::atomic<int> records = 0, prints = 0;
    auto outcomes = run_broadcast(3, [&](DecisionChannel& channel, Outcome& out) {
      channel.on_root([&] {
        if (from_console) channel.note_console_error();
        throw OSError("write failed");
      });
      // Skipped in both cases: plain on_root work never runs while any error is pending.
      channel.on_root([&] { ++prints; });
      const bool failed = channel.broadcast_before_record<bool>([] { return false; });
      channel.record_on_root([&] { ++records; });
      out.value = failed;
      channel.broadcast<bool>([] { return true; });
    });
    EXPECT_EQ(prints, 0);
    EXPECT_EQ(records, from_console ? 1 : 0);
    for (const auto& out : outcomes) {
      EXPECT_EQ(out.value.has_value(), from_console);  // the analysis' outcome reached every rank
      EXPECT_EQ(out.error, "OSError: write failed");
    }
  }
}

TEST(DecisionChannel, StopRequestIsNoDecision) {
  // Rank 0 leaves at once; the channel neither keeps nor sends it.
  FakeWorld world(1);
  world.run([&](Communicator& comm) {
    DecisionChannel channel(comm);
    // A single-rank world lets rank 0 leave at once without another rank waiting in the broadcast.
    EXPECT_THROW(channel.on_root([] { throw HostInterrupt("KeyboardInterrupt", nullptr); }), HostInterrupt);
    EXPECT_FALSE(channel.has_pending_error());
    EXPECT_THROW(channel.broadcast<bool>([]() -> bool { throw HostInterrupt("SystemExit", nullptr); }),
                 HostInterrupt);
  });
}

TEST(DecisionChannel, OptionalVectorsRoundTrip) {
  FakeWorld world(2);
  std::vector<std::optional<Eigen::VectorXd>> seen(2);
  world.run([&](Communicator& comm) {
    DecisionChannel channel(comm);
    seen[comm.rank()] = channel.broadcast<std::optional<Eigen::VectorXd>>(
        [] { return std::optional<Eigen::VectorXd>(Eigen::Vector3d(1, 2, 3)); });
  });
  // Rank 1 never calls the work, so its value must have crossed the broadcast through the optional
  // vector's encode and decode.
  ASSERT_TRUE(seen[1]);
  EXPECT_EQ(*seen[1], Eigen::Vector3d(1, 2, 3));
}

TEST(AbortOnEscape, AbortsAllRanksInsteadOfLeavingThemWaiting) {
  FakeWorld world(3, std::chrono::seconds(5));
  auto errors = world.run([&](Communicator& comm) {
    // Rank 0's OSError escapes the step; with three ranks abort_on_escape aborts the communicator
    // with a message holding the error text instead of propagating it.
    abort_on_escape(comm, "recording a sample", [&] {
      if (comm.rank() == 0) throw OSError("disk full");
    });
    comm.allreduce_or(false);  // the others would wait here for ever
  });
  EXPECT_TRUE(world.aborted());
  EXPECT_NE(world.abort_message().find("disk full"), std::string::npos);
  // Every rank, rank 0 included, ends with FakeAbort rather than its own error.
  for (auto& error : errors) {
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), testing::FakeAbort);
  }
}

}  // namespace
}  // namespace tarnwick::ego
