/*
 * Tests agree_on_controls over fake worlds of one to four ranks, where each rank reads its own
 * controls or fails to convert them. It checks that every rank ends with rank 0's ego_n_iters or
 * with one shared error, after exactly one gather and one broadcast.
 */
#include "tarnwick/base/ego/evaluation/agreed_controls.h"

#include <gtest/gtest.h>

#include "support/fake_world.h"
#include "tarnwick/base/ego/evaluation/decision_channel.h"

namespace tarnwick::ego {
namespace {

using testing::FakeWorld;

// A control as a rank reads it: its value, or the conversion error it
// raises (a host TypeError, as int(None) raises it).
struct Read {
  long long ego_n_iters = 20;
  long long n_doe = 20;
  bool conversion_fails = false;
};

// Throws a TypeError marked with the host kind "TypeError", or returns controls with only
// ego_n_iters and n_doe set and every other field at its default.
Controls read(const Read& r) {
  if (r.conversion_fails) {
    TypeError error("int() argument must be a string, a bytes-like object or a real number, not 'NoneType'");
    error.set_host_kind("TypeError");
    throw error;
  }
  Controls controls;
  controls.ego_n_iters = r.ego_n_iters;
  controls.n_doe = r.n_doe;
  return controls;
}

constexpr const char* kNoneSeed =
    "TypeError: int() argument must be a string, a bytes-like object or a real number, not 'NoneType'";

TEST(AgreedControls, EveryRankTakesRankZerosControlsOrRaisesOneError) {
  struct Case {
    const char* what;
    std::vector<Read> reads;  ///< one per rank
    std::string expected;     ///< every rank's error, or its agreed ego_n_iters
  };
  // A read of {5, 1} asks for n_doe 1, which is refused as below two, and {-1} asks for a negative
  // ego_n_iters. Rank 0's own refusal comes back unchanged, while the lowest other refusing rank's
  // error gains " (on process N)". When no rank refuses, rank 0's 5 replaces the others' 3 and 9.
  const Case cases[] = {
      {"differing values", {{5}, {3}, {9}}, "5"},
      {"one process", {{7}}, "7"},
      {"rank 0 refuses", {{5, 1}, {5, 20, true}, {-1}}, "ValueError: n_doe must be at least two."},
      {"rank 0's own conversion error", {{5, 20, true}, {5, 1}}, kNoneSeed},
      {"the lowest refusing rank", {{5}, {5}, {-1}, {5, 20, true}},
       "ValueError: ego_n_iters cannot be negative. (on process 2)"},
      {"a conversion error keeps its kind", {{5}, {5, 20, true}, {5, 1}}, std::string(kNoneSeed) + " (on process 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int size = static_cast<int>(c.reads.size());
    FakeWorld world(size);
    std::vector<std::string> seen(size);
    const auto escaped = world.run([&](Communicator& comm) {
      try {
        const Controls agreed = agree_on_controls(comm, [&] { return read(c.reads[comm.rank()]); });
        seen[comm.rank()] = std::to_string(agreed.ego_n_iters);
      } catch (const Error& error) {
        // A refusal reaches every rank as an Error, recorded by its summary of kind and text.
        seen[comm.rank()] = error_summary(error);
      }
    });
    for (int rank = 0; rank < size; ++rank) {
      EXPECT_FALSE(escaped[rank]) << "rank " << rank << " escaped or hung";
      EXPECT_EQ(seen[rank], c.expected) << "rank " << rank;
      // the same collective calls on every rank, refused or not
      ASSERT_EQ(world.calls()[rank].size(), 2u);
      EXPECT_EQ(world.calls()[rank][0].kind, "gather");
      EXPECT_EQ(world.calls()[rank][1].kind, "bcast");
    }
  }
}

}  // namespace
}  // namespace tarnwick::ego
