#include "tarnwick/base/ego/surrogate/slsqp.h"

#include <algorithm>
#include <cmath>

#include "tarnwick/base/ego/problem/native_phase.h"
#include "tarnwick/base/ego/surrogate/slsqp_subproblem.h"

namespace tarnwick::ego {

std::string slsqp_exit_message(int mode) {
  switch (mode) {
    case -1: return "Gradient evaluation required (g & a)";
    case 0: return "Optimization terminated successfully";
    case 1: return "Function evaluation required (f & c)";
    case 2: return "More equality constraints than independent variables";
    case 3: return "More than 3*n iterations in LSQ subproblem";
    case 4: return "Inequality constraints incompatible";
    case 5: return "Singular matrix E in LSQ subproblem";
    case 6: return "Singular matrix C in LSQ subproblem";
    case 7: return "Rank-deficient equality constraint subproblem HFTI";
    case 8: return "Positive directional derivative for linesearch";
    case 9: return "Iteration limit reached";
    case kSlsqpNotFinite: return "NaN or infinite value in the functions, their derivatives or the SLSQP steps";
    default: return "Unknown exit mode";
  }
}

namespace {

constexpr int kMaxResets = 5;        // BFGS resets before the relaxed test
constexpr int kMaxLineSteps = 10;    // line-search steps before a step is taken as it is
constexpr double kMinStepFactor = 0.1;
constexpr double kInconsistentWeight = 100.0;  // first weight of the relaxation variable
constexpr int kMaxWeightIncreases = 5;

// One run of the method; the state is the algorithm's own (Kraft's names in
// comments where they help a reader comparing with the published code).
class SlsqpRun {
 public:
  SlsqpRun(const SlsqpProblem& problem, const Eigen::VectorXd& x0, const SlsqpOptions& options)
      : p_(problem), acc_(std::abs(options.ftol)), maxiter_(options.maxiter) {
    n_ = x0.size();
    m_ = problem.constraint_count;
    meq_ = problem.equality_count;
    x_ = x0.cwiseMax(p_.lower).cwiseMin(p_.upper);
    s_ = Eigen::VectorXd::Zero(n_);
    mu_ = Eigen::VectorXd::Zero(m_);
    r_ = Eigen::VectorXd::Zero(m_);
  }

  SlsqpResult run() {
    if (!evaluate_functions() || !evaluate_gradients()) return finish(kSlsqpNotFinite);
    for (;;) {
      if (++resets_ > kMaxResets) return finish(relaxed_convergence() ? 0 : 8);
      b_ = Eigen::MatrixXd::Identity(n_, n_);
      for (;;) {
        if (++iter_ >= maxiter_) return finish(9);
        check_for_interrupt();
        if (const int mode = search_direction(); mode != 1) {
          if (mode == kSlsqpNotFinite) not_finite_ = "QP step";
          return finish(mode);
        }
        const double merit_slope = prepare_line_search();
        if (converged_at_iterate_) return finish(0);
        if (merit_slope >= 0.0) break;  // not a descent direction: reset B
        if (!line_search(merit_slope)) return finish(kSlsqpNotFinite);
        if (converged_after_step()) return finish(0);
        if (!evaluate_gradients()) return finish(kSlsqpNotFinite);
        const Update update = update_hessian();
        if (update == Update::not_finite) return finish(kSlsqpNotFinite);
        if (update == Update::singular) break;
      }
    }
  }

 private:
  // Sum of the constraint violations (absolute values for equality rows).
  double violation(Eigen::Index j) const { return std::max(-c_(j), j < meq_ ? c_(j) : 0.0); }
  double total_violation() const {
    double sum = 0.0;
    for (Eigen::Index j = 0; j < m_; ++j) sum += violation(j);
    return sum;
  }
  double penalty() const {
    double sum = 0.0;
    for (Eigen::Index j = 0; j < m_; ++j) sum += mu_(j) * violation(j);
    return sum;
  }

  // The objective at x clipped into the bounds (evaluated only when x
  // moved), then every constraint at x. False, with not_finite_ set, when
  // one of them is not finite.
  bool evaluate_functions() {
    const Eigen::VectorXd xc = x_.cwiseMax(p_.lower).cwiseMin(p_.upper);
    if (nfev_ == 0 || xc != f_point_) {
      f_ = p_.objective(xc);
      f_point_ = xc;
      ++nfev_;
    }
    c_ = m_ > 0 ? p_.constraints(x_) : Eigen::VectorXd();
    return finite(std::isfinite(f_), "objective") && finite(c_.allFinite(), "constraint value");
  }
  bool evaluate_gradients() {
    const Eigen::VectorXd xc = x_.cwiseMax(p_.lower).cwiseMin(p_.upper);
    if (njev_ == 0 || xc != g_point_) {
      g_ = p_.gradient(xc);
      g_point_ = xc;
      ++njev_;
    }
    a_ = m_ > 0 ? p_.jacobian(x_) : Eigen::MatrixXd(0, n_);
    return finite(g_.allFinite(), "gradient") && finite(a_.allFinite(), "constraint Jacobian");
  }
  bool finite(bool is_finite, const char* what) {
    if (!is_finite) not_finite_ = what;
    return is_finite;
  }

  // The QP step s and its multipliers r; when the linearization is
  // inconsistent, the QP relaxed by one variable xi in [0, 1] (every
  // constraint's value scaled by 1 - xi), xi weighted ever more heavily.
  // Returns the subproblem's status (1: a step was found).
  int search_direction() {
    const Eigen::VectorXd lower = p_.lower - x_, upper = p_.upper - x_;
    SubproblemResult qp = solve_slsqp_subproblem(b_, g_, a_, c_, meq_, lower, upper);
    int mode = static_cast<int>(qp.status);
    inconsistent_ = false;
    relaxation_ = 1.0;  // h4
    if (mode == 6 && n_ == meq_) mode = 4;
    if (mode == 4) {
      inconsistent_ = true;
      Eigen::MatrixXd a(m_, n_ + 1);
      a << a_, Eigen::VectorXd(m_);
      for (Eigen::Index j = 0; j < m_; ++j) a(j, n_) = j < meq_ ? -c_(j) : std::max(-c_(j), 0.0);
      Eigen::MatrixXd b = Eigen::MatrixXd::Zero(n_ + 1, n_ + 1);
      b.topLeftCorner(n_, n_) = b_;
      Eigen::VectorXd g(n_ + 1), lo(n_ + 1), up(n_ + 1);
      g << g_, 0.0;
      lo << lower, 0.0;
      up << upper, 1.0;
      double weight = kInconsistentWeight;
      for (int increases = 0;; ++increases) {
        b(n_, n_) = weight * weight;
        qp = solve_slsqp_subproblem(b, g, a, c_, meq_, lo, up);
        relaxation_ = 1.0 - qp.step(n_);
        mode = static_cast<int>(qp.status);
        if (mode != 4) break;
        if (increases >= kMaxWeightIncreases) return 4;
        weight *= 10.0;
      }
      if (mode != 1) return mode;
      qp.step.conservativeResize(n_);
    } else if (mode != 1) {
      return mode;
    }
    s_ = qp.step;
    r_ = qp.multipliers;
    return 1;
  }

  // Updates the penalty weights mu and the convergence test at the iterate;
  // returns the merit function's slope along s.
  double prepare_line_search() {
    lagrangian_gradient_ = g_ - a_.transpose() * r_;  // v
    f0_ = f_;
    x0_ = x_;
    gs_ = g_.dot(s_);
    double h1 = std::abs(gs_), h2 = 0.0;
    for (Eigen::Index j = 0; j < m_; ++j) {
      h2 += violation(j);
      const double rj = std::abs(r_(j));
      mu_(j) = std::max(rj, (mu_(j) + rj) / 2.0);
      h1 += rj * std::abs(c_(j));
    }
    converged_at_iterate_ = h1 < acc_ && h2 < acc_ && may_succeed();
    const double penalty_now = penalty();
    merit0_ = f_ + penalty_now;  // t0
    return gs_ - penalty_now * relaxation_;
  }

  // Armijo-type search on the L1 merit function f + sum mu_j violation_j:
  // accept when the decrease reaches a tenth of the predicted one, else
  // shrink by a safeguarded quadratic fit; after ten steps take what it is.
  // False at a design where the functions are not finite.
  bool line_search(double slope) {
    double alpha = 1.0;
    for (int line = 1;; ++line) {
      slope *= alpha;
      s_ *= alpha;
      x_ = x0_ + s_;
      if (!evaluate_functions()) return false;
      const double change = f_ + penalty() - merit0_;
      if (change <= slope / 10.0 || line > kMaxLineSteps) return true;
      alpha = std::max(kMinStepFactor, slope / (2.0 * (slope - change)));  // a NaN ratio gives the floor
    }
  }

  // No stop with success while the linearization was inconsistent, nor at
  // a NaN objective.
  bool may_succeed() const { return !inconsistent_ && !std::isnan(f_); }

  bool converged_after_step() const {
    return (std::abs(f_ - f0_) < acc_ || s_.norm() < acc_) && total_violation() < acc_ && may_succeed();
  }

  // After five resets of B: the same test with ten times the tolerance.
  bool relaxed_convergence() const {
    const double tol = 10.0 * acc_;
    return (std::abs(f_ - f0_) < tol || s_.norm() < tol) && total_violation() < tol && may_succeed();
  }

  // Powell's damped BFGS update of B: singular (B left as it was) when it
  // would be singular, not_finite (not_finite_ set) when it overflowed.
  enum class Update { done, singular, not_finite };
  Update update_hessian() {
    Eigen::VectorXd u = g_ - a_.transpose() * r_ - lagrangian_gradient_;
    const Eigen::VectorXd v = b_ * s_;
    double h1 = s_.dot(u);
    const double h2 = s_.dot(v), h3 = 0.2 * h2;
    if (h1 < h3) {
      const double theta = (h2 - h3) / (h2 - h1);
      h1 = h3;
      u = theta * u + (1.0 - theta) * v;
    }
    if (h1 == 0.0 || h2 == 0.0) return Update::singular;
    b_ += u * u.transpose() / h1 - v * v.transpose() / h2;
    return finite(b_.allFinite(), "BFGS matrix") ? Update::done : Update::not_finite;
  }

  SlsqpResult finish(int mode) const {
    const std::string message =
        mode == kSlsqpNotFinite ? "NaN or infinite " + not_finite_ : slsqp_exit_message(mode);
    return {x_, f_, iter_, nfev_, njev_, mode, mode == 0, message};
  }

  const SlsqpProblem& p_;
  const double acc_;
  const int maxiter_;
  Eigen::Index n_ = 0, m_ = 0, meq_ = 0;

  Eigen::VectorXd x_, x0_, s_;   ///< iterate, iterate before the line search, step
  double f_ = 0.0, f0_ = 0.0;    ///< objective at x_ and at x0_
  Eigen::VectorXd g_, c_;        ///< gradient and constraint values at x_
  Eigen::MatrixXd a_;            ///< constraint Jacobian at x_
  Eigen::VectorXd f_point_, g_point_;  ///< where f_ and g_ were last evaluated
  Eigen::MatrixXd b_;            ///< BFGS approximation of the Lagrangian's Hessian
  Eigen::VectorXd r_, mu_;       ///< QP multipliers; L1 penalty weights
  Eigen::VectorXd lagrangian_gradient_;  ///< g - A'r at x0_ (v)
  double gs_ = 0.0, merit0_ = 0.0, relaxation_ = 1.0;
  bool inconsistent_ = false;    ///< badlin: this iteration's QP needed the relaxation
  std::string not_finite_;       ///< what was not finite (kSlsqpNotFinite)
  bool converged_at_iterate_ = false;
  int iter_ = 0, resets_ = 0, nfev_ = 0, njev_ = 0;
};

}  // namespace

SlsqpResult minimize_slsqp(const SlsqpProblem& problem, const Eigen::VectorXd& x0, const SlsqpOptions& options) {
  return SlsqpRun(problem, x0, options).run();
}

}  // namespace tarnwick::ego
