/*
 * Computes the expected improvement of surrogate predictions against the best sampled objective.
 * reference_objective picks the target from the sample history. The scalar formulas turn one mean
 * and variance, with their gradients, into EI, and the model overloads query the surrogate for
 * those predictions before applying the formulas. relative_expected_improvement divides a given EI
 * by the spread of the feasible objectives.
 */
#include "tarnwick/base/ego/surrogate/expected_improvement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

// Written with erfc so that the lower tail keeps its relative accuracy, where 1 + erf would
// cancel.
double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::numbers::sqrt2); }

double normal_pdf(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2.0 * std::numbers::pi); }

double reference_objective(const SampleHistory& samples) {
  const auto& objectives = samples.objective_data;
  if (objectives.empty()) throw ValueError("zero-size array to reduction operation minimum which has no identity");
  // any_feasible decides whether the loop filters by feasibility or takes the minimum over every
  // sample.
  const bool any_feasible = std::find(samples.feasible_data.begin(), samples.feasible_data.end(), true) !=
                            samples.feasible_data.end();
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < objectives.size(); ++i)
    if (!any_feasible || samples.feasible_data[i]) best = std::min(best, objectives[i]);
  return best;
}

double expected_improvement(double reference, double mean, double variance) {
  const double sigma = std::sqrt(std::max(variance, 0.0));
  // Written as a negated comparison so that a NaN sigma, which comes from a NaN variance, also
  // returns 0.
  if (!(sigma > kSigmaFloor)) return 0.0;
  const double improvement = reference - mean, z = improvement / sigma;
  return improvement * normal_cdf(z) + sigma * normal_pdf(z);
}

Eigen::VectorXd expected_improvement_gradient(double reference, const PredictionAtPoint& p) {
  const double sigma = std::sqrt(std::max(p.variance, 0.0));
  if (sigma <= kSigmaFloor) return Eigen::VectorXd::Zero(p.mean_gradient.size());
  const double z = (reference - p.mean) / sigma;
  // Chain rule: dEI/dmean = -Phi(z) and dEI/dsigma = phi(z), with dsigma/dvariance = 1 / (2
  // sigma).
  return -normal_cdf(z) * p.mean_gradient + normal_pdf(z) * p.variance_gradient / (2.0 * sigma);
}

Eigen::VectorXd expected_improvement(const SurrogateModel& model, const Eigen::MatrixXd& x,
                                     const SampleHistory& samples) {
  const Eigen::VectorXd mean = prediction_column(model.predict_values(x), x.rows());
  const Eigen::VectorXd variance = prediction_column(model.predict_variances(x), x.rows());
  // The reference is computed once for all rows, and it throws on an empty history even where
  // every EI would be 0.
  const double reference = reference_objective(samples);
  Eigen::VectorXd expected(mean.size());
  for (Eigen::Index i = 0; i < mean.size(); ++i) expected(i) = expected_improvement(reference, mean(i), variance(i));
  return expected;
}

Eigen::VectorXd expected_improvement_gradient(const SurrogateModel& model, const Eigen::VectorXd& x,
                                              const SampleHistory& samples) {
  PredictionAtPoint p{predicted_mean(model, x), predicted_variance(model, x), {}, {}};
  // This check runs before the derivative queries and before reference_objective. A flat
  // prediction therefore costs no derivative call and needs no sample.
  if (std::sqrt(std::max(p.variance, 0.0)) <= kSigmaFloor) return Eigen::VectorXd::Zero(x.size());
  p.mean_gradient = predicted_mean_gradient(model, x);
  p.variance_gradient = predicted_variance_gradient(model, x);
  return expected_improvement_gradient(reference_objective(samples), p);
}

RelativeEi relative_expected_improvement(double maximum_ei, const SampleHistory& samples) {
  double best = std::numeric_limits<double>::infinity(), worst = -best;
  bool any_feasible = false;
  for (std::size_t i = 0; i < samples.objective_data.size(); ++i) {
    if (!samples.feasible_data[i]) continue;
    any_feasible = true;
    best = std::min(best, samples.objective_data[i]);
    worst = std::max(worst, samples.objective_data[i]);
  }
  if (!any_feasible) return {};
  // Example: the feasible objectives -3, 1 and 5 give best -3 and range 8, so the scale is 8 and
  // an EI of 0.4 becomes 0.05.
  const double scale = std::max({std::abs(best), worst - best, 1e-12});
  return {maximum_ei / scale, scale};
}

}  // namespace tarnwick::ego
