#include "tarnwick/base/ego/surrogate/slsqp_subproblem.h"

#include <cmath>
#include <limits>

#include "tarnwick/base/ego/surrogate/nnls.h"

namespace tarnwick::ego {
namespace {

// The pivot below which an equality row counts as dependent on the rows
// before it (the machine epsilon that LSEI uses).
constexpr double kPivotFloor = 2.22e-16;

// Every inequality as G s >= h: the general rows, then the finite lower and
// the finite upper bounds.
struct Inequalities {
  Eigen::MatrixXd g;
  Eigen::VectorXd h;
};

Inequalities gather_inequalities(const Eigen::MatrixXd& a, const Eigen::VectorXd& c, Eigen::Index meq,
                                 const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  const Eigen::Index n = a.cols(), general = a.rows() - meq;
  Eigen::Index bounds = 0;
  for (Eigen::Index i = 0; i < n; ++i) bounds += std::isfinite(lower(i)) + std::isfinite(upper(i));
  Inequalities out{Eigen::MatrixXd::Zero(general + bounds, n), Eigen::VectorXd(general + bounds)};
  out.g.topRows(general) = a.bottomRows(general);
  out.h.head(general) = -c.tail(general);
  Eigen::Index row = general;
  for (Eigen::Index i = 0; i < n; ++i)
    if (std::isfinite(lower(i))) {
      out.g(row, i) = 1.0;
      out.h(row++) = lower(i);
    }
  for (Eigen::Index i = 0; i < n; ++i)
    if (std::isfinite(upper(i))) {
      out.g(row, i) = -1.0;
      out.h(row++) = -upper(i);
    }
  return out;
}

SubproblemResult failure(SubproblemStatus status, Eigen::Index n, Eigen::Index m) {
  return {status, Eigen::VectorXd::Zero(n), Eigen::VectorXd::Zero(m)};
}

}  // namespace

SubproblemResult solve_slsqp_subproblem(const Eigen::MatrixXd& b, const Eigen::VectorXd& g,
                                        const Eigen::MatrixXd& a, const Eigen::VectorXd& c, Eigen::Index meq,
                                        const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
  const Eigen::Index n = g.size(), m = a.rows();
  if (meq > n) return failure(SubproblemStatus::too_many_equalities, n, m);
  if (!b.allFinite() || !g.allFinite() || !a.allFinite() || !c.allFinite() || lower.hasNaN() || upper.hasNaN())
    return failure(SubproblemStatus::not_finite, n, m);
  const Inequalities ineq = gather_inequalities(a, c, meq, lower, upper);

  // Equality rows: s = s0 + Z y, where C s0 = -c_eq and the columns of Z
  // span the null space of C.
  Eigen::VectorXd s0;
  Eigen::MatrixXd z, q1, r_eq;
  if (meq > 0) {
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(a.topRows(meq).transpose());
    r_eq = qr.matrixQR().topLeftCorner(meq, meq).triangularView<Eigen::Upper>();
    if (!r_eq.allFinite()) return failure(SubproblemStatus::not_finite, n, m);
    for (Eigen::Index i = 0; i < meq; ++i)
      if (std::abs(r_eq(i, i)) < kPivotFloor) return failure(SubproblemStatus::singular_equalities, n, m);
    const Eigen::MatrixXd q = qr.householderQ() * Eigen::MatrixXd::Identity(n, n);
    q1 = q.leftCols(meq);
    z = q.rightCols(n - meq);
    const Eigen::VectorXd d = -c.head(meq);
    s0 = q1 * r_eq.transpose().triangularView<Eigen::Lower>().solve(d);
  }

  // The reduced problem min 1/2 y'Hy + gr'y, M0 y >= k0, becomes with
  // w = L'y + L^-1 gr (H = LL') the least-distance problem
  // min 1/2 |w|^2 subject to M w >= k.
  // Without equality rows Z = I and s0 = 0: the products with them are
  // skipped (they would return their other factor unchanged).
  const Eigen::Index p = n - meq, mi = ineq.g.rows();
  const Eigen::MatrixXd m0 = meq > 0 ? Eigen::MatrixXd(ineq.g * z) : ineq.g;
  const Eigen::VectorXd k0 = meq > 0 ? Eigen::VectorXd(ineq.h - ineq.g * s0) : ineq.h;
  Eigen::VectorXd y = Eigen::VectorXd::Zero(p);
  Eigen::VectorXd lambda = Eigen::VectorXd::Zero(mi);
  if (p == 0) {
    for (Eigen::Index i = 0; i < mi; ++i)
      if (k0(i) > 0.0) return failure(SubproblemStatus::incompatible, n, m);
  } else {
    Eigen::LLT<Eigen::MatrixXd> llt(meq > 0 ? Eigen::MatrixXd(z.transpose() * b * z) : b);
    if (llt.info() != Eigen::Success) return failure(SubproblemStatus::singular_hessian, n, m);
    const auto l = llt.matrixL();
    const Eigen::VectorXd c_hat = l.solve(meq > 0 ? Eigen::VectorXd(z.transpose() * (b * s0 + g)) : g);
    Eigen::VectorXd w = Eigen::VectorXd::Zero(p);
    if (mi > 0) {
      const Eigen::MatrixXd mt = l.solve(m0.transpose());  // M' (p x mi)
      const Eigen::VectorXd k = k0 + mt.transpose() * c_hat;
      // Dual of the least-distance problem: min |[M'; k'] u - e_p|, u >= 0.
      Eigen::MatrixXd e(p + 1, mi);
      e.topRows(p) = mt;
      e.row(p) = k.transpose();
      Eigen::VectorXd f = Eigen::VectorXd::Zero(p + 1);
      f(p) = 1.0;
      const NnlsResult dual = nnls(e, f);
      if (!dual.finite) return failure(SubproblemStatus::not_finite, n, m);
      if (!dual.converged) return failure(SubproblemStatus::nnls_iteration_limit, n, m);
      // A zero residual means that no step meets every row: the rows are
      // incompatible. Otherwise fac = |residual|^2 > 0; a NaN fac counts as
      // incompatible too.
      const Eigen::VectorXd residual = e * dual.u - f;
      const double rounding = 10.0 * std::numeric_limits<double>::epsilon() * (1.0 + e.norm() * dual.u.norm());
      const double fac = -residual(p);
      if (residual.norm() <= rounding || !((1.0 + fac) - 1.0 > 0.0))
        return failure(SubproblemStatus::incompatible, n, m);
      lambda = dual.u / fac;
      w = mt * lambda;
    }
    y = l.transpose().solve(w - c_hat);
  }

  SubproblemResult result{SubproblemStatus::solved, meq > 0 ? Eigen::VectorXd(s0 + z * y) : y,
                          Eigen::VectorXd::Zero(m)};
  result.multipliers.tail(m - meq) = lambda.head(m - meq);
  if (meq > 0) {
    const Eigen::VectorXd residual = b * result.step + g - ineq.g.transpose() * lambda;
    result.multipliers.head(meq) = r_eq.triangularView<Eigen::Upper>().solve(q1.transpose() * residual);
  }
  if (!result.step.allFinite() || !result.multipliers.allFinite()) return failure(SubproblemStatus::not_finite, n, m);
  result.step = result.step.cwiseMax(lower).cwiseMin(upper);
  return result;
}

}  // namespace tarnwick::ego
