// What a sampled set must not repeat, and the screen of one attempt.

#include "tarnwick/base/ego/sampling/exclusions.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/expect_error.h"

namespace tarnwick::ego {
namespace {

using testing::expect_error;

// Builds a two-entry design, used both as a history row and as an exclusion.
Eigen::VectorXd vec(double a, double b) { return (Eigen::VectorXd(2) << a, b).finished(); }

// The designs are numbered 0 to 4 by position. They come back as 0..4 only if x_data,
// failed_x_data and the excluded rows are appended in that order.
TEST(Exclusions, SuccessfulThenFailedThenExcludedDesigns) {
  SampleHistory samples;
  samples.x_data = {vec(0, 0), vec(1, 1)};
  samples.failed_x_data = {vec(2, 2)};
  const Eigen::MatrixXd excluded = (Eigen::MatrixXd(2, 2) << 3, 3, 4, 4).finished();
  const auto exclusions = gather_exclusions(samples, excluded, 2);
  ASSERT_EQ(exclusions.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(exclusions[i], vec(double(i), double(i)));
  EXPECT_EQ(gather_exclusions(samples, Eigen::MatrixXd(0, 2), 2).size(), 3u) << "no rows: nothing more";
  // Seven columns would fail the dimension check, but zero rows skip it entirely.
  EXPECT_EQ(gather_exclusions(samples, Eigen::MatrixXd(0, 7), 2).size(), 3u) << "no rows, no design to mismatch";
}

// The second call shows that a row with zero entries is rejected, not treated as no row.
TEST(Exclusions, AnExcludedDesignOfAnotherLengthIsAValueError) {
  const SampleHistory none;
  expect_error<ValueError>([&] { gather_exclusions(none, Eigen::MatrixXd::Zero(1, 1), 2); },
                           "Each design in excluded_points must have 2 entries, one per active design coordinate; "
                           "got 1.");
  expect_error<ValueError>([&] { gather_exclusions(none, Eigen::MatrixXd(1, 0), 3); },
                           "Each design in excluded_points must have 3 entries, one per active design coordinate; "
                           "got 0.");
}

// With range 100 on the second coordinate, the offset 0.5e-8 normalizes to 0.5e-10, below the
// threshold, so the last candidate repeats the exclusion. On the first coordinate, with range 1,
// exactly 1e-10 fails the strict comparison.
TEST(DuplicateScreen, RepeatsBelowOneTenBillionthOfTheNormalizedBox) {
  const Eigen::VectorXd ranges = vec(1, 100);  // the second coordinate counts in hundredths
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string what;
    Eigen::MatrixXd candidates;
    std::vector<Eigen::VectorXd> exclusions;
    bool duplicate;
  };
  // The single-row case passes because a lone row has no earlier rows and there are no exclusions.
  // The NaN case relies on a NaN norm never comparing below the threshold.
  const std::vector<Case> cases{
      {"distinct rows, no exclusions", (Eigen::MatrixXd(2, 2) << 0.1, 0, 0.2, 0).finished(), {}, false},
      {"a single row is always accepted", (Eigen::MatrixXd(1, 2) << 0.1, 0).finished(), {}, false},
      {"a repeat of an earlier row", (Eigen::MatrixXd(3, 2) << 0.1, 0, 0.2, 0, 0.1, 0).finished(), {}, true},
      {"a repeat of an exclusion in the last row", (Eigen::MatrixXd(2, 2) << 0.1, 0, 0.5, 50).finished(),
       {vec(0.5, 50 + 0.5e-8)}, true},
      {"exactly 1e-10 away is not a repeat", (Eigen::MatrixXd(1, 2) << 0, 0).finished(), {vec(1e-10, 0)}, false},
      {"just below 1e-10 is", (Eigen::MatrixXd(1, 2) << 0, 0).finished(), {vec(0.99e-10, 0)}, true},
      {"a NaN exclusion repeats nothing", (Eigen::MatrixXd(1, 2) << 0, 0).finished(), {vec(nan, 0)}, false},
  };
  // SCOPED_TRACE puts the case description in every failure message of the loop body.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(has_duplicate(c.candidates, c.exclusions, ranges), c.duplicate);
  }
}

}  // namespace
}  // namespace tarnwick::ego
