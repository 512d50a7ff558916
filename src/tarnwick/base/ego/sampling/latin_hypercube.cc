/*
 * Builds Latin hypercube samples. unit_latin_hypercube seeds a fresh RandomStream on every call,
 * so the same inputs always give the same points. For "cm" it keeps the best spread of several
 * random centred hypercubes. For "ese" it starts from a hypercube with uniform offsets and passes
 * it to enhanced_stochastic_evolution. LatinHypercube parses the criterion once, at construction,
 * and on each call scales the unit points into its box. The order of draws from the stream is part
 * of the result: changing it changes every seeded sample.
 */
#include "tarnwick/base/ego/sampling/latin_hypercube.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <utility>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/problem/native_phase.h"
#include "tarnwick/base/ego/sampling/ese.h"
#include "tarnwick/base/ego/sampling/random_stream.h"

namespace tarnwick::ego {

namespace {

// Of the random centred hypercubes, the "cm" criterion keeps the best of this many.
constexpr int kCentredMaximinCandidates = 5;

// Every column a random permutation of the strata; each point placed by
// offset(stream) within its stratum (0.5 for the centre).
template <class Offset>
Eigen::MatrixXd random_latin_hypercube(Eigen::Index count, Eigen::Index dimension, RandomStream& stream,
                                       Offset offset) {
  // Callers only reach here with count >= 1, because unit_latin_hypercube returns early on zero,
  // so width is finite; with count 4 and the centre offset, stratum 2 becomes (2 + 0.5) * 0.25 =
  // 0.625.
  Eigen::MatrixXd points(count, dimension);
  const double width = 1.0 / static_cast<double>(count);
  for (Eigen::Index j = 0; j < dimension; ++j) {
    // Each column draws its permutation and then its count offsets, before the next column starts;
    // for "ese" this interleaves permutation and uniform draws.
    const std::vector<long long> strata = stream.permutation(count);
    for (Eigen::Index i = 0; i < count; ++i)
      points(i, j) = (static_cast<double>(strata[static_cast<std::size_t>(i)]) + offset(stream)) * width;
  }
  return points;
}

// Squared distances order the candidates the same as distances and need no square root; with fewer
// than two rows the result stays infinity.
double smallest_squared_distance(const Eigen::MatrixXd& points) {
  double smallest = std::numeric_limits<double>::infinity();
  for (Eigen::Index i = 0; i < points.rows(); ++i)
    for (Eigen::Index j = i + 1; j < points.rows(); ++j)
      smallest = std::min(smallest, (points.row(i) - points.row(j)).squaredNorm());
  return smallest;
}

Eigen::MatrixXd centred_maximin(Eigen::Index count, Eigen::Index dimension, RandomStream& stream,
                                CellPosition position) {
  auto centre = [](RandomStream&) { return 0.5; };
  Eigen::MatrixXd best = random_latin_hypercube(count, dimension, stream, centre);
  double best_distance = smallest_squared_distance(best);
  // The first candidate is already built, so the loop adds four more; the strict comparison keeps
  // the earlier candidate on a tie.
  for (int candidate = 1; candidate < kCentredMaximinCandidates; ++candidate) {
    check_for_interrupt();
    Eigen::MatrixXd points = random_latin_hypercube(count, dimension, stream, centre);
    const double distance = smallest_squared_distance(points);
    if (distance > best_distance) {
      best = std::move(points);
      best_distance = distance;
    }
  }
  // The uniforms are drawn only after the maximin choice, so the cells are those of the centred
  // result for the same seed.
  if (position == CellPosition::random) {
    // The cell index is the centre's value times count, k + 0.5 up to
    // rounding, so its floor is exact.
    const double width = 1.0 / static_cast<double>(count);
    // With count 4, a centre 0.625 gives 0.625 * 4 = 2.5, floor 2, and the point moves to (2 + u)
    // / 4 for a uniform u.
    for (Eigen::Index j = 0; j < dimension; ++j)
      for (Eigen::Index i = 0; i < count; ++i)
        best(i, j) = (std::floor(best(i, j) * static_cast<double>(count)) + stream.uniform()) * width;
  }
  return best;
}

}  // namespace

LhsCriterion lhs_criterion(const std::string& text) {
  if (text == "ese") return LhsCriterion::ese;
  if (text == "cm") return LhsCriterion::cm;
  throw ValueError(fmt::format("LHS criterion must be 'ese' or 'cm', not '{}'.", text));
}

Eigen::MatrixXd unit_latin_hypercube(Eigen::Index count, Eigen::Index dimension, LhsCriterion criterion,
                                     long long seed, CellPosition position) {
  // An empty count or dimension returns an empty matrix of that shape without drawing anything.
  if (count == 0 || dimension == 0) return Eigen::MatrixXd(count, dimension);
  RandomStream stream(seed);
  if (criterion == LhsCriterion::cm) return centred_maximin(count, dimension, stream, position);
  const Eigen::MatrixXd start =
      random_latin_hypercube(count, dimension, stream, [](RandomStream& s) { return s.uniform(); });
  return enhanced_stochastic_evolution(start, stream, EseSettings::for_dimension(dimension));
}

LatinHypercube::LatinHypercube(Eigen::MatrixXd xlimits, const std::string& criterion, long long seed,
                               CellPosition position)
    : xlimits_(std::move(xlimits)),
      criterion_text_(criterion),
      criterion_(lhs_criterion(criterion)),
      seed_(seed),
      position_(position) {
  // The criterion is parsed in the initializer list, so an unknown criterion is reported before a
  // bad xlimits shape.
  if (xlimits_.cols() != 2) throw ValueError("LHS xlimits must have two columns: lower and upper bounds.");
}

Eigen::MatrixXd LatinHypercube::operator()(long long count) const {
  // A count of zero passes and gives a matrix with no rows.
  if (count < 0) throw ValueError("LHS number of points cannot be negative.");
  const Eigen::MatrixXd unit = unit_latin_hypercube(count, xlimits_.rows(), criterion_, seed_, position_);
  const Eigen::RowVectorXd lower = xlimits_.col(0).transpose();
  const Eigen::RowVectorXd width = (xlimits_.col(1) - xlimits_.col(0)).transpose();
  // Each column is scaled by its width and shifted by its lower bound: for the row (-5, 5), a unit
  // value of 0.3 becomes 0.3 * 10 - 5 = -2.
  return (unit.array().rowwise() * width.array()).rowwise() + lower.array();
}

}  // namespace tarnwick::ego
