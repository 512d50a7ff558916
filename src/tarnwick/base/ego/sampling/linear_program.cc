#include "tarnwick/base/ego/sampling/linear_program.h"

#include <ClpFactorization.hpp>
#include <ClpSimplex.hpp>
#include <CoinPackedMatrix.hpp>
#include <vector>

namespace tarnwick::ego {

namespace {

// Solve after solve on the same rows: keep the work areas and the
// factorization (startFinishOptions 1 | 2 | 4).
constexpr int kKeepWorkAreas = 7;

// Clp's own meaning of each problem status (ClpModel::status()).
std::string status_text(int status) {
  switch (status) {
    case 0: return "optimal";
    case 1: return "primal infeasible";
    case 2: return "dual infeasible";
    case 3: return "stopped on iterations or time";
    case 4: return "stopped due to errors";
    case 5: return "stopped by event handler";
    default: return "unknown";
  }
}

void append_rows(std::vector<double>& elements, const Eigen::MatrixXd& rows) {
  for (Eigen::Index r = 0; r < rows.rows(); ++r)
    for (Eigen::Index j = 0; j < rows.cols(); ++j) elements.push_back(rows(r, j));
}

}  // namespace

struct LinearProgram::ClpModel {
  ClpSimplex simplex;
};

LinearProgram::LinearProgram(const NormalizedLinearSystem& system, Eigen::Index dimension)
    : dimension_(dimension) {
  const Eigen::Index m_ub = system.inequality_matrix ? system.inequality_matrix->rows() : 0;
  const Eigen::Index m_eq = system.equality_matrix ? system.equality_matrix->rows() : 0;
  if (m_ub + m_eq == 0) return;

  // Dense rows, row-ordered: inequalities (-inf, b], then equalities [b, b].
  std::vector<double> elements, row_lower, row_upper;
  if (m_ub) append_rows(elements, *system.inequality_matrix);
  if (m_eq) append_rows(elements, *system.equality_matrix);
  for (Eigen::Index r = 0; r < m_ub; ++r) {
    row_lower.push_back(-COIN_DBL_MAX);
    row_upper.push_back((*system.inequality_bounds)(r));
  }
  for (Eigen::Index r = 0; r < m_eq; ++r) {
    row_lower.push_back((*system.equality_bounds)(r));
    row_upper.push_back((*system.equality_bounds)(r));
  }
  const int rows = static_cast<int>(m_ub + m_eq), columns = static_cast<int>(dimension);
  std::vector<int> starts(static_cast<std::size_t>(rows) + 1), indices;
  std::vector<double> values;
  for (int r = 0; r < rows; ++r) {
    starts[static_cast<std::size_t>(r)] = static_cast<int>(values.size());
    for (int j = 0; j < columns; ++j) {
      const double value = elements[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + j];
      if (value == 0.0) continue;
      indices.push_back(j);
      values.push_back(value);
    }
  }
  starts[static_cast<std::size_t>(rows)] = static_cast<int>(values.size());
  const CoinPackedMatrix matrix(false, columns, rows, static_cast<CoinBigIndex>(values.size()), values.data(),
                                indices.data(), starts.data(), nullptr);

  clp_ = std::make_unique<ClpModel>();
  ClpSimplex& simplex = clp_->simplex;
  simplex.setLogLevel(0);
  simplex.setPrimalTolerance(1e-9);
  simplex.setDualTolerance(1e-9);
  simplex.scaling(0);             // rows of a few terms: the unscaled values are the ones checked afterwards
  simplex.setPerturbation(100);   // no cost perturbation: exact optimal values
  // A dense factorization of these few rows: the sparse one allocates and
  // frees large work areas at every refactorization.
  simplex.factorization()->forceOtherFactorization(1);
  std::vector<double> zeros(static_cast<std::size_t>(columns), 0.0), ones(static_cast<std::size_t>(columns), 1.0);
  simplex.loadProblem(matrix, zeros.data(), ones.data(), zeros.data(), row_lower.data(), row_upper.data());
}

LinearProgram::~LinearProgram() = default;

LpResult LinearProgram::solve(const Eigen::VectorXd& cost, const Eigen::VectorXd& low, const Eigen::VectorXd& high) {
  LpResult result;
  if (!clp_) {
    // Bounds only: every variable at the bound its cost prefers.
    result.x.resize(dimension_);
    for (Eigen::Index j = 0; j < dimension_; ++j) result.x(j) = cost(j) < 0.0 ? high(j) : low(j);
    result.success = true;
    result.fun = cost.dot(result.x);
    result.message = status_text(0);
    return result;
  }
  ClpSimplex& simplex = clp_->simplex;
  for (int j = 0; j < static_cast<int>(dimension_); ++j) {
    simplex.setColumnBounds(j, low(j), high(j));
    simplex.setObjectiveCoefficient(j, cost(j));
  }
  simplex.primal(0, kKeepWorkAreas);
  if (simplex.status() != 0 && simplex.status() != 1) {
    // A warm start that stalled: once more from the slack basis.
    simplex.allSlackBasis(true);
    simplex.primal();
  }
  result.success = simplex.status() == 0;
  result.message = status_text(simplex.status());
  if (result.success) {
    result.fun = simplex.objectiveValue();
    result.x = Eigen::Map<const Eigen::VectorXd>(simplex.primalColumnSolution(), dimension_);
  }
  return result;
}

}  // namespace tarnwick::ego
