// The latent Latin hypercubes: the Latin property, the seed's determinism,
// the criteria, and the ESE's improvement of phi_p.

#include "tarnwick/base/ego/sampling/latin_hypercube.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "support/expect_error.h"
#include "tarnwick/base/ego/sampling/ese.h"
#include "tarnwick/base/ego/sampling/random_stream.h"

namespace tarnwick::ego {
namespace {

using testing::expect_error;

// Column j holds exactly one point in each stratum [i / n, (i + 1) / n).
void expect_latin(const Eigen::MatrixXd& unit) {
  // floor(u * n) gives the stratum of each value; sorted strata equal to 0..n-1 prove exactly one
  // point per stratum. With n = 4, 0.625 falls in stratum 2. A failing ASSERT ends only this
  // helper, not the calling test.
  const Eigen::Index n = unit.rows();
  for (Eigen::Index j = 0; j < unit.cols(); ++j) {
    std::vector<long long> strata;
    for (Eigen::Index i = 0; i < n; ++i) {
      ASSERT_GE(unit(i, j), 0.0);
      ASSERT_LT(unit(i, j), 1.0);
      strata.push_back(static_cast<long long>(std::floor(unit(i, j) * static_cast<double>(n))));
    }
    std::sort(strata.begin(), strata.end());
    for (long long i = 0; i < n; ++i) ASSERT_EQ(strata[static_cast<std::size_t>(i)], i) << "column " << j;
  }
}

TEST(LatinHypercube, OnePointPerStratumInEveryColumn) {
  struct Case { Eigen::Index count, dimension; LhsCriterion criterion; long long seed; };
  // The cases cover a single point, a single column, a negative seed and LLONG_MIN as the seed,
  // under both criteria.
  const std::vector<Case> cases{{1, 3, LhsCriterion::ese, 0},    {2, 1, LhsCriterion::ese, 5},
                                {20, 5, LhsCriterion::ese, -7},  {37, 12, LhsCriterion::ese, 100},
                                {1, 2, LhsCriterion::cm, 0},     {7, 1, LhsCriterion::cm, 3},
                                {320, 4, LhsCriterion::cm, -1},  {50, 25, LhsCriterion::cm, LLONG_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " x " << c.dimension << " seed " << c.seed);
    const Eigen::MatrixXd points = unit_latin_hypercube(c.count, c.dimension, c.criterion, c.seed);
    ASSERT_EQ(points.rows(), c.count);
    ASSERT_EQ(points.cols(), c.dimension);
    expect_latin(points);
    if (c.criterion == LhsCriterion::cm) {  // centres of the strata
      // A cell centre times n, minus 0.5, is an integer: 0.625 * 4 - 0.5 = 2.
      const Eigen::ArrayXXd scaled = points.array() * static_cast<double>(c.count) - 0.5;
      EXPECT_LT((scaled - scaled.round()).abs().maxCoeff(), 1e-9);
    }
  }
}

// Random cell positions keep the cells of the centred hypercube of the same
// seed and move every point within its cell. A one-column centred hypercube
// is the same n cell centres for every seed; at random positions the seed
// decides the points again.
TEST(LatinHypercube, RandomCellPositionsKeepTheCentredCells) {
  struct Case { Eigen::Index count, dimension; long long seed; };
  const std::vector<Case> cases{{1, 1, 0}, {7, 1, 3}, {320, 1, -1}, {20, 4, 11}, {50, 25, LLONG_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " x " << c.dimension << " seed " << c.seed);
    const Eigen::MatrixXd centred = unit_latin_hypercube(c.count, c.dimension, LhsCriterion::cm, c.seed);
    const Eigen::MatrixXd moved =
        unit_latin_hypercube(c.count, c.dimension, LhsCriterion::cm, c.seed, CellPosition::random);
    expect_latin(moved);
    const double n = static_cast<double>(c.count);
    // Equal floors of n times each value mean every moved point stays in the cell of its centred
    // counterpart.
    EXPECT_EQ((moved.array() * n).floor().matrix(), (centred.array() * n).floor().matrix());
    // At least one point must move by more than a thousandth of a cell width, which a result left
    // at the centres would fail.
    EXPECT_GT(((moved - centred).array() * n).abs().maxCoeff(), 1e-3) << "not left at the centres";
    // Random positions come from the seeded stream, so a repeated call must match exactly.
    EXPECT_EQ(moved, unit_latin_hypercube(c.count, c.dimension, LhsCriterion::cm, c.seed, CellPosition::random));
  }
  auto sorted = [](Eigen::MatrixXd column) {
    std::sort(column.data(), column.data() + column.size());
    return column;
  };
  // Sorting one column removes the permutation: centred positions give the same n centres for
  // seeds 1 and 2, and random positions make them differ.
  EXPECT_EQ(sorted(unit_latin_hypercube(9, 1, LhsCriterion::cm, 1)),
            sorted(unit_latin_hypercube(9, 1, LhsCriterion::cm, 2)));
  EXPECT_NE(sorted(unit_latin_hypercube(9, 1, LhsCriterion::cm, 1, CellPosition::random)),
            sorted(unit_latin_hypercube(9, 1, LhsCriterion::cm, 2, CellPosition::random)));
}

TEST(LatinHypercube, TheSeedAloneDecidesThePoints) {
  for (const std::string criterion : {"ese", "cm"}) {
    SCOPED_TRACE(criterion);
    const Eigen::MatrixXd box = (Eigen::MatrixXd(3, 2) << 0, 1, -5, 5, 2, 3).finished();
    const LatinHypercube generator(box, criterion, -12345);
    const Eigen::MatrixXd first = generator(9);
    EXPECT_EQ(first, generator(9)) << "a second call of the same generator";
    EXPECT_EQ(first, LatinHypercube(box, criterion, -12345)(9)) << "another generator, same inputs";
    // Both a neighbouring seed and LLONG_MAX must change the points.
    EXPECT_NE(first, LatinHypercube(box, criterion, -12344)(9));
    EXPECT_NE(first, LatinHypercube(box, criterion, LLONG_MAX)(9));
    // The box only scales the unit points.
    const Eigen::MatrixXd unit =
        unit_latin_hypercube(9, 3, lhs_criterion(criterion), -12345);
    // Column 1 has the box (-5, 5), width 10 and lower -5; column 2 has (2, 3), width 1 and lower
    // 2.
    EXPECT_TRUE(first.col(1).isApprox((unit.col(1).array() * 10 - 5).matrix(), 1e-14));
    EXPECT_TRUE(first.col(2).isApprox((unit.col(2).array() + 2).matrix(), 1e-14));
  }
}

TEST(LatinHypercube, RejectsAnUnknownCriterionAndANegativeCount) {
  const Eigen::MatrixXd box = (Eigen::MatrixXd(1, 2) << 0, 1).finished();
  expect_error<ValueError>([&] { LatinHypercube(box, "maximin", 0); },
                           "LHS criterion must be 'ese' or 'cm', not 'maximin'.");
  // The criterion text is matched case-sensitively, so "ESE" is rejected.
  expect_error<ValueError>([&] { LatinHypercube(box, "ESE", 0); }, "LHS criterion must be 'ese' or 'cm', not 'ESE'.");
  expect_error<ValueError>([&] { LatinHypercube(box, "cm", 0)(-1); }, "LHS number of points cannot be negative.");
  // A zero count is not an error; it gives an empty sample.
  EXPECT_EQ(LatinHypercube(box, "cm", 0)(0).rows(), 0);
}

// "cm" keeps the best spread of several random centred hypercubes: over 40
// seeds its smallest pairwise distance is clearly larger, on average, than
// that of a random centred hypercube of the same size (expected ratio about
// 1.26 for 20 points in 4-D; 1 for a single random candidate).
TEST(LatinHypercube, CentredMaximinIsBetterSpreadThanRandomCentredHypercubes) {
  constexpr Eigen::Index kCount = 20, kDimension = 4;
  auto smallest_distance = [](const Eigen::MatrixXd& points) {
    double smallest = INFINITY;
    for (Eigen::Index i = 0; i < points.rows(); ++i)
      for (Eigen::Index j = i + 1; j < points.rows(); ++j)
        smallest = std::min(smallest, (points.row(i) - points.row(j)).norm());
    return smallest;
  };
  // The baseline averages 200 random centred hypercubes drawn from a separate stream. The 1.15
  // threshold sits below the expected ratio of 1.26, which leaves room for noise from 40 seeds.
  double random_mean = 0.0;
  RandomStream stream(99);
  constexpr int kRandomSets = 200;
  for (int set = 0; set < kRandomSets; ++set) {
    Eigen::MatrixXd points(kCount, kDimension);
    for (Eigen::Index j = 0; j < kDimension; ++j) {
      const std::vector<long long> strata = stream.permutation(kCount);
      for (Eigen::Index i = 0; i < kCount; ++i)
        points(i, j) = (static_cast<double>(strata[static_cast<std::size_t>(i)]) + 0.5) / kCount;
    }
    random_mean += smallest_distance(points) / kRandomSets;
  }
  double cm_mean = 0.0;
  constexpr int kSeeds = 40;
  for (long long seed = 1; seed <= kSeeds; ++seed)
    cm_mean += smallest_distance(unit_latin_hypercube(kCount, kDimension, LhsCriterion::cm, seed)) / kSeeds;
  EXPECT_GT(cm_mean, 1.15 * random_mean) << "random centred: " << random_mean;
}

TEST(EnhancedStochasticEvolution, LowersPhiPAndKeepsEveryColumnsValues) {
  for (long long seed : {1LL, 2LL, 3LL}) {
    RandomStream stream(seed);
    // The ESE stream and the stream inside unit_latin_hypercube are separate objects, even though
    // both are seeded from the same number.
    const Eigen::MatrixXd start = unit_latin_hypercube(15, 4, LhsCriterion::cm, seed);  // any Latin start
    const Eigen::MatrixXd best = enhanced_stochastic_evolution(start, stream, EseSettings::for_dimension(4));
    // phi_p with p = 10 must strictly fall from the start.
    EXPECT_LT(phi_p(best, 10.0), phi_p(start, 10.0));
    // Exchanges inside a column only reorder its values, so each sorted column must match its
    // sorted start exactly.
    for (Eigen::Index j = 0; j < 4; ++j) {
      std::vector<double> before(start.col(j).begin(), start.col(j).end());
      std::vector<double> after(best.col(j).begin(), best.col(j).end());
      std::sort(before.begin(), before.end());
      std::sort(after.begin(), after.end());
      EXPECT_EQ(before, after);
    }
  }
}

TEST(EnhancedStochasticEvolution, PhiPOfAKnownDesign) {
  // Distances 1, 1 and sqrt(2): phi_p = (2 + 2^-5)^(1/10).
  const Eigen::MatrixXd points = (Eigen::MatrixXd(3, 2) << 0, 0, 1, 0, 0, 1).finished();
  EXPECT_NEAR(phi_p(points, 10.0), std::pow(2.0 + std::pow(2.0, -5.0), 0.1), 1e-15);
}

TEST(RandomStream, PermutationsAreUniformEnough) {
  // Every position of a 4-permutation sees every value about equally often.
  RandomStream stream(42);
  int counts[4][4] = {};
  // Each of the 16 counts expects 40000 / 4 = 10000, with a binomial standard deviation of
  // sqrt(40000 * 0.25 * 0.75), about 86.6; the tolerance of 400 is about 4.6 of those.
  for (int trial = 0; trial < 40000; ++trial) {
    const auto order = stream.permutation(4);
    for (int i = 0; i < 4; ++i) ++counts[i][order[static_cast<std::size_t>(i)]];
  }
  for (auto& row : counts)
    for (int count : row) EXPECT_NEAR(count, 10000, 400);
}

}  // namespace
}  // namespace tarnwick::ego
