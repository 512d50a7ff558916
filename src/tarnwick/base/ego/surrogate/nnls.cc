#include "tarnwick/base/ego/surrogate/nnls.h"

#include <limits>
#include <vector>

namespace tarnwick::ego {
namespace {

// Least-squares solution on the passive columns, zero elsewhere, into z.
// The scratch storage is kept between the calls of one nnls run.
class PassiveSolver {
 public:
  explicit PassiveSolver(const Eigen::MatrixXd& e) : e_(e), sub_(e.rows(), e.cols()) { columns_.reserve(e.cols()); }

  // False when the solution is not finite (the QR overflowed).
  bool solve(const Eigen::VectorXd& f, const std::vector<bool>& passive, Eigen::VectorXd& z) {
    columns_.clear();
    for (std::size_t j = 0; j < passive.size(); ++j)
      if (passive[j]) columns_.push_back(static_cast<Eigen::Index>(j));
    const auto count = static_cast<Eigen::Index>(columns_.size());
    z.setZero(e_.cols());
    // No passive column: z = 0. Eigen's pivoted QR must not be given a
    // matrix without columns (it reads the largest of no column norms).
    if (count == 0) return true;
    for (Eigen::Index k = 0; k < count; ++k) sub_.col(k) = e_.col(columns_[k]);
    qr_.compute(sub_.leftCols(count));
    z_sub_ = qr_.solve(f);
    if (!z_sub_.allFinite()) return false;
    for (Eigen::Index k = 0; k < count; ++k) z(columns_[k]) = z_sub_(k);
    return true;
  }

 private:
  const Eigen::MatrixXd& e_;
  Eigen::MatrixXd sub_;
  std::vector<Eigen::Index> columns_;
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr_;
  Eigen::VectorXd z_sub_;
};

}  // namespace

NnlsResult nnls(const Eigen::MatrixXd& e, const Eigen::VectorXd& f) {
  const Eigen::Index n = e.cols();
  NnlsResult result{Eigen::VectorXd::Zero(n), true, true};
  Eigen::VectorXd& u = result.u;
  if (!e.allFinite() || !f.allFinite()) {
    result.finite = false;
    return result;
  }
  std::vector<bool> passive(static_cast<std::size_t>(n), false);
  std::vector<bool> refused(static_cast<std::size_t>(n), false);  // columns that gave no positive entry
  const double scale = std::max(1.0, e.cwiseAbs().maxCoeff() * f.cwiseAbs().maxCoeff());
  const double dual_tol = 1e3 * std::numeric_limits<double>::epsilon() * scale;
  const int max_iterations = static_cast<int>(3 * std::max<Eigen::Index>(n, 1));
  int iterations = 0;
  PassiveSolver passive_solver(e);
  Eigen::VectorXd dual, z;

  for (;;) {
    // The most promising column that is not yet free to move.
    dual.noalias() = e.transpose() * (f - e * u);
    if (!dual.allFinite()) {
      result.finite = false;
      return result;
    }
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
      if (!passive_solver.solve(f, passive, z)) {
        result.finite = false;
        return result;
      }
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
