#include "tarnwick/base/ego/surrogate/nnls.h"

#include <limits>
#include <vector>

namespace tarnwick::ego {
namespace {

// Least-squares solution on the passive columns; zero elsewhere.
Eigen::VectorXd passive_solution(const Eigen::MatrixXd& e, const Eigen::VectorXd& f, const std::vector<bool>& passive) {
  std::vector<Eigen::Index> columns;
  for (std::size_t j = 0; j < passive.size(); ++j)
    if (passive[j]) columns.push_back(static_cast<Eigen::Index>(j));
  Eigen::MatrixXd sub(e.rows(), static_cast<Eigen::Index>(columns.size()));
  for (std::size_t k = 0; k < columns.size(); ++k) sub.col(static_cast<Eigen::Index>(k)) = e.col(columns[k]);
  const Eigen::VectorXd z_sub = sub.colPivHouseholderQr().solve(f);
  Eigen::VectorXd z = Eigen::VectorXd::Zero(e.cols());
  for (std::size_t k = 0; k < columns.size(); ++k) z(columns[k]) = z_sub(static_cast<Eigen::Index>(k));
  return z;
}

}  // namespace

NnlsResult nnls(const Eigen::MatrixXd& e, const Eigen::VectorXd& f) {
  const Eigen::Index n = e.cols();
  NnlsResult result{Eigen::VectorXd::Zero(n), true};
  Eigen::VectorXd& u = result.u;
  std::vector<bool> passive(static_cast<std::size_t>(n), false);
  std::vector<bool> refused(static_cast<std::size_t>(n), false);  // columns that gave no positive entry
  const double scale = std::max(1.0, e.cwiseAbs().maxCoeff() * f.cwiseAbs().maxCoeff());
  const double dual_tol = 1e3 * std::numeric_limits<double>::epsilon() * scale;
  const int max_iterations = static_cast<int>(3 * std::max<Eigen::Index>(n, 1));
  int iterations = 0;

  for (;;) {
    // The most promising column that is not yet free to move.
    const Eigen::VectorXd dual = e.transpose() * (f - e * u);
    Eigen::Index entering = -1;
    for (Eigen::Index j = 0; j < n; ++j)
      if (!passive[j] && !refused[j] && dual(j) > dual_tol && (entering < 0 || dual(j) > dual(entering)))
        entering = j;
    if (entering < 0) return result;
    passive[entering] = true;

    bool moved = true;
    for (;;) {
      if (++iterations > max_iterations) {
        result.converged = false;
        return result;
      }
      const Eigen::VectorXd z = passive_solution(e, f, passive);
      if (entering >= 0 && z(entering) <= 0.0) {
        // The new column cannot enter with a positive value: leave it out.
        passive[entering] = false;
        refused[entering] = true;
        moved = false;
        break;
      }
      entering = -1;
      double step = 1.0;
      Eigen::Index blocking = -1;  // the passive entry that reaches zero first
      for (Eigen::Index j = 0; j < n; ++j) {
        if (!passive[j] || z(j) > 0.0) continue;
        const double gap = u(j) - z(j);
        const double to_zero = gap > 0.0 ? u(j) / gap : 0.0;
        if (blocking < 0 || to_zero < step) {
          step = std::min(step, to_zero);
          blocking = j;
        }
      }
      if (blocking < 0) {
        u = z;
        break;
      }
      u += step * (z - u);
      u(blocking) = 0.0;
      for (Eigen::Index j = 0; j < n; ++j) {
        if (passive[j] && u(j) <= 0.0) {
          passive[j] = false;
          u(j) = 0.0;
        }
      }
    }
    if (moved) std::fill(refused.begin(), refused.end(), false);
  }
}

}  // namespace tarnwick::ego
