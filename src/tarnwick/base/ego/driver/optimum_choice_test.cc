/*
 * Checks best_feasible_sample against a table of cases. Infeasible samples are ignored even with
 * lower or infinite objectives, ties go to the earliest index, and no feasible sample gives an
 * empty result.
 */
#include "tarnwick/base/ego/driver/optimum_choice.h"

#include <gtest/gtest.h>

#include <limits>

namespace tarnwick::ego {
namespace {

TEST(OptimumChoice, BestActuallyFeasibleSampleWhateverTheInfeasibleOnesScore) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::vector<double> objectives;
    std::vector<bool> feasible;
    std::optional<std::size_t> best;
  };
  // In the first case the infeasible -5.0 and -9.0 are skipped, so 1.0 at index 2 beats 2.0 and
  // 3.0.
  const std::vector<Case> cases{
      {"infeasible lower before and after", {-5.0, 2.0, 1.0, -9.0, 3.0}, {false, true, true, false, true}, 2},
      {"infeasible lowest first", {-kInf, 0.5}, {false, true}, 1},
      {"equal objectives: the earliest", {4.0, 1.0, -2.0, 1.0}, {true, true, false, true}, 1},
      {"one feasible sample", {-1.0, -2.0, 7.0}, {false, false, true}, 2},
      {"none feasible", {-1.0, 0.0}, {false, false}, std::nullopt},
      {"no samples", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SampleHistory samples;
    samples.objective_data = c.objectives;
    samples.feasible_data = c.feasible;
    // Each design is a one-element vector holding its index, so x_data has as many entries as the
    // other columns.
    for (std::size_t i = 0; i < c.objectives.size(); ++i)
      samples.x_data.push_back(Eigen::VectorXd::Constant(1, static_cast<double>(i)));
    EXPECT_EQ(best_feasible_sample(samples), c.best);
  }
}

}  // namespace
}  // namespace tarnwick::ego
