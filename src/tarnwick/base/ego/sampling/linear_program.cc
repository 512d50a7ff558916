#include "tarnwick/base/ego/sampling/linear_program.h"

#include <ClpFactorization.hpp>
#include <ClpSimplex.hpp>
#include <CoinPackedMatrix.hpp>
#include <memory>
#include <vector>

#include "tarnwick/base/ego/linear/row_size.h"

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

// The rows are brought to unit size by powers of two (row_size.h), their
// bounds with them. Clp's tolerances are absolute (1e-9): on a row of order
// 1e8 (a design range of 1e8 times a unit coefficient) they are finer than
// the rounding of the row's own values, and Clp then reports a narrow
// feasible interval as a single point or worse.
// Appends the rows so scaled; returns their bounds scaled alike.
Eigen::VectorXd append_rows(std::vector<double>& elements, Eigen::MatrixXd rows, Eigen::VectorXd bounds) {
  bring_rows_to_unit_size(rows, {&bounds});
  for (Eigen::Index r = 0; r < rows.rows(); ++r)
    for (Eigen::Index j = 0; j < rows.cols(); ++j) elements.push_back(rows(r, j));
  return bounds;
}

constexpr int kNoScaling = 0;
constexpr int kClpAutomaticScaling = 3;  // Clp's default

void load_rows(ClpSimplex& simplex, const CoinPackedMatrix& matrix, const std::vector<double>& row_lower,
               const std::vector<double>& row_upper, int scaling_mode) {
  simplex.setLogLevel(0);
  simplex.setPrimalTolerance(1e-9);
  simplex.setDualTolerance(1e-9);
  simplex.scaling(scaling_mode);
  simplex.setPerturbation(100);  // no cost perturbation: exact optimal values
  // A dense factorization of these few rows: the sparse one allocates and
  // frees large work areas at every refactorization.
  simplex.factorization()->forceOtherFactorization(1);
  const auto columns = static_cast<std::size_t>(matrix.getNumCols());
  std::vector<double> zeros(columns, 0.0), ones(columns, 1.0);
  simplex.loadProblem(matrix, zeros.data(), ones.data(), zeros.data(), row_lower.data(), row_upper.data());
}

LpResult solve_on(ClpSimplex& simplex, const Eigen::VectorXd& cost, const Eigen::VectorXd& low,
                  const Eigen::VectorXd& high) {
  const auto dimension = static_cast<int>(cost.size());
  for (int j = 0; j < dimension; ++j) {
    simplex.setColumnBounds(j, low(j), high(j));
    simplex.setObjectiveCoefficient(j, cost(j));
  }
  simplex.primal(0, kKeepWorkAreas);
  if (simplex.status() != 0 && simplex.status() != 1) {
    // A warm start that stalled: once more from the slack basis.
    simplex.allSlackBasis(true);
    simplex.primal();
  }
  LpResult result;
  result.success = simplex.status() == 0;
  result.message = status_text(simplex.status());
  if (result.success) {
    result.fun = simplex.objectiveValue();
    result.x = Eigen::Map<const Eigen::VectorXd>(simplex.primalColumnSolution(), dimension);
  }
  return result;
}

}  // namespace

// The rows stay loaded in Clp without scaling: the unscaled values are the
// ones checked afterwards, and every design drawn depends on them bit for
// bit. Clp without scaling can, however, call a feasible problem whose rows
// mix very small and very large coefficients infeasible; a solve that fails
// is done once more on a second copy of the rows with Clp's own scaling,
// built at the first such failure.
struct LinearProgram::ClpModel {
  CoinPackedMatrix matrix;
  std::vector<double> row_lower, row_upper;
  ClpSimplex unscaled;
  std::unique_ptr<ClpSimplex> scaled;
};

LinearProgram::LinearProgram(const NormalizedLinearSystem& system, Eigen::Index dimension)
    : dimension_(dimension) {
  const Eigen::Index m_ub = system.inequality_matrix ? system.inequality_matrix->rows() : 0;
  const Eigen::Index m_eq = system.equality_matrix ? system.equality_matrix->rows() : 0;
  if (m_ub + m_eq == 0) return;

  // Dense rows, row-ordered: inequalities (-inf, b], then equalities [b, b].
  clp_ = std::make_unique<ClpModel>();
  std::vector<double> elements;
  Eigen::VectorXd inequality_bounds, equality_bounds;
  if (m_ub) inequality_bounds = append_rows(elements, *system.inequality_matrix, *system.inequality_bounds);
  if (m_eq) equality_bounds = append_rows(elements, *system.equality_matrix, *system.equality_bounds);
  for (Eigen::Index r = 0; r < m_ub; ++r) {
    clp_->row_lower.push_back(-COIN_DBL_MAX);
    clp_->row_upper.push_back(inequality_bounds(r));
  }
  for (Eigen::Index r = 0; r < m_eq; ++r) {
    clp_->row_lower.push_back(equality_bounds(r));
    clp_->row_upper.push_back(equality_bounds(r));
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
  clp_->matrix = CoinPackedMatrix(false, columns, rows, static_cast<CoinBigIndex>(values.size()), values.data(),
                                  indices.data(), starts.data(), nullptr);
  load_rows(clp_->unscaled, clp_->matrix, clp_->row_lower, clp_->row_upper, kNoScaling);
}

LinearProgram::~LinearProgram() = default;

LpResult LinearProgram::solve(const Eigen::VectorXd& cost, const Eigen::VectorXd& low, const Eigen::VectorXd& high) {
  if (!clp_) {
    // Bounds only: every variable at the bound its cost prefers.
    LpResult result;
    result.x.resize(dimension_);
    for (Eigen::Index j = 0; j < dimension_; ++j) result.x(j) = cost(j) < 0.0 ? high(j) : low(j);
    result.success = true;
    result.fun = cost.dot(result.x);
    result.message = status_text(0);
    return result;
  }
  LpResult result = solve_on(clp_->unscaled, cost, low, high);
  if (result.success) return result;
  if (!clp_->scaled) {
    clp_->scaled = std::make_unique<ClpSimplex>();
    load_rows(*clp_->scaled, clp_->matrix, clp_->row_lower, clp_->row_upper, kClpAutomaticScaling);
  }
  LpResult scaled = solve_on(*clp_->scaled, cost, low, high);
  // Both failed: the unscaled solve's status names the failure.
  return scaled.success ? scaled : result;
}

}  // namespace tarnwick::ego
