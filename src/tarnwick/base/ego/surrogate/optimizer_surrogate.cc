// The optimizer's expected improvement, predicted feasibility and predicted
// nonlinear constraints, over the models of the last training.

#include <fmt/format.h>

#include <cmath>

#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/problem/constraint_tolerance.h"
#include "tarnwick/base/ego/problem/numeric.h"
#include "tarnwick/base/ego/surrogate/design_width.h"
#include "tarnwick/base/ego/surrogate/expected_improvement.h"
#include "tarnwick/base/ego/surrogate/point_prediction.h"

namespace tarnwick::ego {
namespace {

// The predicted mean of one term and its physical gradient at the physical
// design of a driver-scaled one. A model with a combined prediction is asked
// once per design for both (the mean alone: no variance is computed), and
// both bounds of the term share that answer;
// any other model is asked through predict_values and predict_derivatives.
class TermPredictor {
 public:
  TermPredictor(const EgoOptimizer& opt, std::shared_ptr<SurrogateModel> model)
      : opt_(opt), model_(std::move(model)) {}

  double mean(const Eigen::VectorXd& z) {
    const Eigen::VectorXd x = opt_.unscale_internal_design(z);
    if (const PredictionAtPoint* p = combined(x)) return p->mean;
    return predicted_mean(*model_, x);
  }
  Eigen::VectorXd mean_gradient(const Eigen::VectorXd& z) {
    const Eigen::VectorXd x = opt_.unscale_internal_design(z);
    if (const PredictionAtPoint* p = combined(x)) return p->mean_gradient;
    return predicted_mean_gradient(*model_, x);
  }
  // The mean of the last combined prediction when it was made at x by the
  // model's current fit.
  std::optional<double> last_mean(const Eigen::VectorXd& x) const {
    if (is_cached(x)) return cached_->mean;
    return std::nullopt;
  }

 private:
  // The maps outlive a training: a model retrained in place since the last
  // prediction makes it stale.
  bool is_cached(const Eigen::VectorXd& x) const {
    return cached_ && cached_x_ == x && cached_fit_ == combined_prediction_fit(*model_);
  }
  const PredictionAtPoint* combined(const Eigen::VectorXd& x) {
    if (!is_cached(x)) {
      cached_.reset();  // a prediction that raises leaves no stale entry
      cached_fit_ = combined_prediction_fit(*model_);
      cached_ = combined_mean_prediction(*model_, x);
      cached_x_ = x;
    }
    return cached_ ? &*cached_ : nullptr;
  }

  const EgoOptimizer& opt_;
  std::shared_ptr<SurrogateModel> model_;
  Eigen::VectorXd cached_x_;
  std::uint64_t cached_fit_ = 0;
  std::optional<PredictionAtPoint> cached_;
};

const SurrogateModel& trained(const std::shared_ptr<SurrogateModel>& model) {
  if (!model) throw RuntimeError("The objective surrogate has not been trained.");
  return *model;
}

const std::shared_ptr<SurrogateModel>& term_model(const EgoOptimizer& opt, std::size_t k) {
  if (k >= opt.constraint_models.size()) throw IndexError("list index out of range");
  if (!opt.constraint_models[k]) throw RuntimeError(fmt::format("The surrogate of nonlinear term {} is missing.", k));
  return opt.constraint_models[k];
}

}  // namespace

Eigen::VectorXd EgoOptimizer::ei(const Eigen::MatrixXd& x) const {
  const SurrogateModel& objective = trained(objective_model);
  require_design_width(x.cols(), model.dimension());
  return expected_improvement(objective, x, samples);
}

Eigen::VectorXd EgoOptimizer::ei_gradient(const Eigen::MatrixXd& x) const {
  if (x.rows() != 1) throw ValueError("The EI gradient requires exactly one design point.");
  require_design_width(x.cols(), model.dimension());
  return expected_improvement_gradient(trained(objective_model), x.row(0).transpose(), samples);
}

RelativeEi EgoOptimizer::relative_ei(double maximum_ei) const {
  return relative_expected_improvement(maximum_ei, samples);
}

bool EgoOptimizer::is_predicted_feasible(const Eigen::VectorXd& x) const { return is_predicted_feasible(x, {}); }

bool EgoOptimizer::is_predicted_feasible(const Eigen::VectorXd& x,
                                         const std::vector<std::optional<double>>& known_means) const {
  const double relative_tol = controls.infill_postcheck_tol();
  if (!is_linearly_feasible(x, relative_tol)) return false;
  const std::size_t count = std::min(constraint_models.size(), model.nonlinear_terms.size());
  for (std::size_t k = 0; k < count; ++k) {
    const NonlinearTerm& term = model.nonlinear_terms[k];
    const double value = k < known_means.size() && known_means[k] ? *known_means[k]
                                                                   : predicted_mean(*term_model(*this, k), x);
    // A mean that is not finite says nothing about the constraint: the
    // design is not taken as predicted feasible.
    if (!std::isfinite(value)) return false;
    const auto tol = [&](double bound) { return ego::constraint_tolerance(bound, relative_tol); };
    if (std::isfinite(term.lower) && std::isfinite(term.upper) && isclose(term.lower, term.upper)) {
      if (std::abs(value - term.lower) > tol(term.lower)) return false;
      continue;
    }
    if (std::isfinite(term.lower) && value < term.lower - tol(term.lower)) return false;
    if (std::isfinite(term.upper) && value > term.upper + tol(term.upper)) return false;
  }
  return true;
}

std::vector<NonlinearConstraintMap> EgoOptimizer::scipy_nonlinear_constraints(bool use_analytic_gradients) const {
  std::vector<NonlinearConstraintMap> maps;
  const double relative_tol = controls.infill_postcheck_tol();
  for (std::size_t k = 0; k < model.nonlinear_terms.size(); ++k) {
    const NonlinearTerm& term = model.nonlinear_terms[k];
    const auto predictor = std::make_shared<TermPredictor>(*this, term_model(*this, k));
    const double s = term.scaler;
    const auto last_mean = [predictor](const Eigen::VectorXd& x) { return predictor->last_mean(x); };
    const auto half_tol = [&](double bound) {
      return std::isfinite(bound) ? 0.5 * ego::constraint_tolerance(bound, relative_tol) : 0.0;
    };
    // The gradient of the scaled prediction in driver-scaled coordinates.
    const auto predicted_gradient = [this, predictor, s](const Eigen::VectorXd& z) -> Eigen::VectorXd {
      return s * predictor->mean_gradient(z).cwiseQuotient(model.x_scaler);
    };
    if (std::isfinite(term.lower)) {
      const double relaxed = term.lower - half_tol(term.lower);
      NonlinearConstraintMap lower{"ineq", [predictor, relaxed, s](const Eigen::VectorXd& z) {
                                     return s * (predictor->mean(z) - relaxed);
                                   }, {}, k, last_mean};
      if (use_analytic_gradients) lower.jac = predicted_gradient;
      maps.push_back(std::move(lower));
    }
    if (std::isfinite(term.upper)) {
      const double relaxed = term.upper + half_tol(term.upper);
      NonlinearConstraintMap upper{"ineq", [predictor, relaxed, s](const Eigen::VectorXd& z) {
                                     return s * (relaxed - predictor->mean(z));
                                   }, {}, k, last_mean};
      if (use_analytic_gradients)
        upper.jac = [predicted_gradient](const Eigen::VectorXd& z) -> Eigen::VectorXd { return -predicted_gradient(z); };
      maps.push_back(std::move(upper));
    }
  }
  return maps;
}

}  // namespace tarnwick::ego
