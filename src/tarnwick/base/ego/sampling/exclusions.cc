/*
 * Collects the designs a new sample set must not repeat, then screens one candidate matrix against
 * them. gather_exclusions builds the list once: successful designs, then failed ones, then
 * caller-given rows. has_duplicate compares each candidate row with that list and with the rows
 * before it, using the normalized distance in same_design.
 */
#include "tarnwick/base/ego/sampling/exclusions.h"

#include <fmt/format.h>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

namespace {

// The threshold is in normalized units and the test is strict. With a range of 100, a difference
// of 1e-8 normalizes to exactly 1e-10, so it is not a repeat.
constexpr double kSameDesignDistance = 1e-10;

template <class A, class B>
bool same_design(const A& first, const B& second, const Eigen::VectorXd& ranges) {
  // Each difference is divided by its range before the norm, so wide coordinates do not outweigh
  // narrow ones. A NaN difference makes the norm NaN, and the comparison is then false.
  return ((first - second).array() / ranges.array()).matrix().norm() < kSameDesignDistance;
}

}  // namespace

std::vector<Eigen::VectorXd> gather_exclusions(const SampleHistory& samples,
                                               const std::optional<Eigen::MatrixXd>& excluded_points,
                                               Eigen::Index dimension) {
  // The list starts as a copy of x_data, so the history itself is left unchanged.
  std::vector<Eigen::VectorXd> exclusions(samples.x_data);
  exclusions.insert(exclusions.end(), samples.failed_x_data.begin(), samples.failed_x_data.end());
  // An excluded_points with no rows is skipped before the column check, so a 0-by-7 matrix is
  // accepted for any dimension.
  if (excluded_points && excluded_points->rows() > 0) {
    // A shorter design would otherwise be compared entry by entry after
    // broadcasting, and silently match the wrong designs.
    if (excluded_points->cols() != dimension)
      throw ValueError(fmt::format("Each design in excluded_points must have {} entries, one per active design "
                                   "coordinate; got {}.",
                                   dimension, excluded_points->cols()));
    for (Eigen::Index i = 0; i < excluded_points->rows(); ++i) exclusions.push_back(excluded_points->row(i).transpose());
  }
  return exclusions;
}

bool has_duplicate(const Eigen::MatrixXd& candidates, const std::vector<Eigen::VectorXd>& exclusions,
                   const Eigen::VectorXd& design_ranges) {
  for (Eigen::Index i = 0; i < candidates.rows(); ++i) {
    const Eigen::VectorXd candidate = candidates.row(i).transpose();
    for (const Eigen::VectorXd& old : exclusions)
      if (same_design(candidate, old, design_ranges)) return true;
    // Only rows j < i are compared, so each pair is checked once and a row is never compared with
    // itself.
    for (Eigen::Index j = 0; j < i; ++j)
      if (same_design(candidate, candidates.row(j).transpose(), design_ranges)) return true;
  }
  return false;
}

}  // namespace tarnwick::ego
