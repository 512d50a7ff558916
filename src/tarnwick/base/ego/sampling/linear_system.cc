/*
 * Rewrites affine constraints on designs as rows in normalized coordinates. When the equality
 * rows, or an inequality row measured against them, are nearly dependent, it replaces them with
 * orthonormal equality rows and inequality rows orthogonal to them. normalized_linear_system
 * gathers the rows into RowList buffers, stores them as optional matrices, and then passes the
 * system to orthonormal_equality_rows. That function measures dependence with an SVD. It rewrites
 * through a thin Householder QR only when a ratio falls strictly between the two thresholds; every
 * early return hands the system back untouched.
 */
#include "tarnwick/base/ego/sampling/linear_system.h"

#include <cmath>
#include <vector>

#include "tarnwick/base/ego/problem/numeric.h"

namespace tarnwick::ego {

namespace {

// Ratios between these two make rows nearly dependent (see the header).
constexpr double kDependentToRoundOff = 1e-12;
constexpr double kNearlyDependent = 1e-2;

// Strict on both ends: a ratio of exactly 1e-2 is not nearly dependent, and one at or below 1e-12
// counts as round-off.
bool nearly_dependent(double ratio) { return ratio > kDependentToRoundOff && ratio < kNearlyDependent; }

struct RowList {
  std::vector<Eigen::RowVectorXd> rows;
  std::vector<double> bounds;

  void add(Eigen::RowVectorXd row, double bound) {
    rows.push_back(std::move(row));
    bounds.push_back(bound);
  }
  // Absent when empty, as the LPs expect.
  void store(std::optional<Eigen::MatrixXd>& matrix, std::optional<Eigen::VectorXd>& rhs, Eigen::Index n) const {
    // A kind with no rows leaves both its matrix and its bounds absent, which is how the LPs tell
    // there are none.
    if (rows.empty()) return;
    matrix.emplace(static_cast<Eigen::Index>(rows.size()), n);
    rhs.emplace(static_cast<Eigen::Index>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      matrix->row(static_cast<Eigen::Index>(i)) = rows[i];
      (*rhs)(static_cast<Eigen::Index>(i)) = bounds[i];
    }
  }
};

}  // namespace

NormalizedLinearSystem normalized_linear_system(const std::optional<AffineModel>& affine,
                                                const Eigen::VectorXd& lower_design,
                                                const Eigen::VectorXd& design_ranges) {
  NormalizedLinearSystem system;
  if (!affine) return system;
  // Column j is scaled by its range. With lower design (2, 0), ranges (2, 10) and the row x0 + x1,
  // the row becomes (2, 10) and shift is 2, so an upper side of 5 gives the bound 3.
  const Eigen::MatrixXd normalized = affine->matrix * design_ranges.asDiagonal();
  const Eigen::VectorXd shift = affine->matrix * lower_design + affine->offset;
  const auto exact = equality_rows(affine->lower, affine->upper);
  const Eigen::Index rows = affine->matrix.rows();

  RowList equalities, inequalities;
  for (Eigen::Index r = 0; r < rows; ++r)
    if (exact(r)) equalities.add(normalized.row(r), affine->lower(r) - shift(r));
  for (Eigen::Index r = 0; r < rows; ++r)  // a NaN side is no side
    if (!exact(r) && std::isfinite(affine->upper(r))) inequalities.add(normalized.row(r), affine->upper(r) - shift(r));
  // A lower side l becomes -row . z <= shift - l; with shift 2 and l = 1 that is -(2, 10) . z <=
  // 1.
  for (Eigen::Index r = 0; r < rows; ++r)
    if (!exact(r) && std::isfinite(affine->lower(r))) inequalities.add(-normalized.row(r), shift(r) - affine->lower(r));

  const Eigen::Index n = affine->matrix.cols();
  equalities.store(system.equality_matrix, system.equality_bounds, n);
  inequalities.store(system.inequality_matrix, system.inequality_bounds, n);
  return orthonormal_equality_rows(std::move(system));
}

NormalizedLinearSystem orthonormal_equality_rows(NormalizedLinearSystem system) {
  if (!system.equality_matrix) return system;
  const Eigen::MatrixXd& equalities = *system.equality_matrix;
  const Eigen::Index n = equalities.cols();
  std::vector<Eigen::Index> nonzero;
  for (Eigen::Index r = 0; r < equalities.rows(); ++r)
    if (equalities.row(r).cwiseAbs().maxCoeff() > 0.0) nonzero.push_back(r);
  // Only nonzero rows are divided by their norms and measured; zero equality rows stay in place
  // with their targets.
  const auto k = static_cast<Eigen::Index>(nonzero.size());
  // More rows than coordinates are dependent; so are rows without a norm.
  if (k == 0 || k > n) return system;
  Eigen::MatrixXd unit_rows(k, n);
  Eigen::VectorXd unit_targets(k);
  for (Eigen::Index i = 0; i < k; ++i) {
    const Eigen::Index r = nonzero[static_cast<std::size_t>(i)];
    const double norm = equalities.row(r).stableNorm();
    unit_rows.row(i) = equalities.row(r) / norm;
    unit_targets(i) = (*system.equality_bounds)(r) / norm;
  }
  if (!unit_rows.allFinite() || !unit_targets.allFinite()) return system;
  const Eigen::VectorXd singular = Eigen::JacobiSVD<Eigen::MatrixXd>(unit_rows).singularValues();
  // With k <= n the SVD yields k singular values in decreasing order. For two unit rows at angle θ
  // the ratio is tan(θ/2), about 2.5e-3 for (1, 1) against (1, 1.01).
  const double equality_ratio = singular(k - 1) / singular(0);
  // Written as a negation so that a NaN ratio also returns the system unchanged.
  if (!(equality_ratio > kDependentToRoundOff)) return system;

  const Eigen::HouseholderQR<Eigen::MatrixXd> qr(unit_rows.transpose());
  Eigen::MatrixXd q = qr.householderQ() * Eigen::MatrixXd::Identity(n, k);
  Eigen::MatrixXd r = qr.matrixQR().topRows(k).triangularView<Eigen::Upper>();
  // Flipping a column of Q together with its row of R keeps Q R the same and makes the
  // factorization unique for full-rank rows.
  for (Eigen::Index i = 0; i < k; ++i) {
    if (r(i, i) >= 0.0) continue;
    q.col(i) *= -1.0;
    r.row(i) *= -1.0;
  }

  // Each inequality row split into its parts along the equality rows and
  // orthogonal to them.
  Eigen::MatrixXd along, orthogonal;
  bool rewrite = nearly_dependent(equality_ratio);
  if (system.inequality_matrix) {
    const Eigen::MatrixXd& inequalities = *system.inequality_matrix;
    along = inequalities * q;
    orthogonal = inequalities - along * q.transpose();
    for (Eigen::Index i = 0; i < inequalities.rows(); ++i) {
      const double norm = inequalities.row(i).stableNorm();
      if (norm == 0.0) continue;
      const double ratio = orthogonal.row(i).stableNorm() / norm;
      // A row already in the span is zeroed, so a rewrite keeps only its bound; this alone does
      // not trigger a rewrite.
      if (ratio <= kDependentToRoundOff) orthogonal.row(i).setZero();
      rewrite = rewrite || nearly_dependent(ratio);
    }
  }
  if (!rewrite) return system;

  // E_unit = R^T Q^T, so E_unit z = t holds exactly when Q^T z = R^-T t.
  const Eigen::VectorXd targets = r.transpose().triangularView<Eigen::Lower>().solve(unit_targets);
  for (Eigen::Index i = 0; i < k; ++i) {
    const Eigen::Index row = nonzero[static_cast<std::size_t>(i)];
    system.equality_matrix->row(row) = q.col(i).transpose();
    (*system.equality_bounds)(row) = targets(i);
  }
  // g z = (g Q)(Q^T z) + orthogonal z, and Q^T z equals targets on the equality set, which gives
  // the shifted bound.
  if (system.inequality_matrix) {
    *system.inequality_bounds -= along * targets;
    *system.inequality_matrix = std::move(orthogonal);
  }
  return system;
}

}  // namespace tarnwick::ego
