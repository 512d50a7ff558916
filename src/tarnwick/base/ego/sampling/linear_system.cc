#include "tarnwick/base/ego/sampling/linear_system.h"

#include <cmath>
#include <vector>

#include "tarnwick/base/ego/problem/numeric.h"

namespace tarnwick::ego {

namespace {

struct RowList {
  std::vector<Eigen::RowVectorXd> rows;
  std::vector<double> bounds;

  void add(Eigen::RowVectorXd row, double bound) {
    rows.push_back(std::move(row));
    bounds.push_back(bound);
  }
  // Absent when empty, as the LPs expect.
  void store(std::optional<Eigen::MatrixXd>& matrix, std::optional<Eigen::VectorXd>& rhs, Eigen::Index n) const {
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
  const Eigen::MatrixXd normalized = affine->matrix * design_ranges.asDiagonal();
  const Eigen::VectorXd shift = affine->matrix * lower_design + affine->offset;
  const auto exact = equality_rows(affine->lower, affine->upper);
  const Eigen::Index rows = affine->matrix.rows();

  RowList equalities, inequalities;
  for (Eigen::Index r = 0; r < rows; ++r)
    if (exact(r)) equalities.add(normalized.row(r), affine->lower(r) - shift(r));
  for (Eigen::Index r = 0; r < rows; ++r)  // a NaN side is no side
    if (!exact(r) && std::isfinite(affine->upper(r))) inequalities.add(normalized.row(r), affine->upper(r) - shift(r));
  for (Eigen::Index r = 0; r < rows; ++r)
    if (!exact(r) && std::isfinite(affine->lower(r))) inequalities.add(-normalized.row(r), shift(r) - affine->lower(r));

  const Eigen::Index n = affine->matrix.cols();
  equalities.store(system.equality_matrix, system.equality_bounds, n);
  inequalities.store(system.inequality_matrix, system.inequality_bounds, n);
  return system;
}

}  // namespace tarnwick::ego
