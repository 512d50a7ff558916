#include "tarnwick/base/ego/surrogate/expected_improvement.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/surrogate/point_prediction.h"

namespace tarnwick::ego {

double normal_cdf(double z) { return 0.5 * std::erfc(-z / std::numbers::sqrt2); }

double normal_pdf(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2.0 * std::numbers::pi); }

double reference_objective(const SampleHistory& samples) {
  const auto& objectives = samples.objective_data;
  if (objectives.empty()) throw ValueError("zero-size array to reduction operation minimum which has no identity");
  const bool any_feasible = std::find(samples.feasible_data.begin(), samples.feasible_data.end(), true) !=
                            samples.feasible_data.end();
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < objectives.size(); ++i)
    if (!any_feasible || samples.feasible_data[i]) best = std::min(best, objectives[i]);
  return best;
}

Eigen::VectorXd expected_improvement(const SurrogateModel& model, const Eigen::MatrixXd& x,
                                     const SampleHistory& samples) {
  const Eigen::VectorXd mean = model.predict_values(x).col(0);
  const Eigen::VectorXd variance = model.predict_variances(x).col(0);
  const double reference = reference_objective(samples);
  Eigen::VectorXd expected = Eigen::VectorXd::Zero(mean.size());
  for (Eigen::Index i = 0; i < mean.size(); ++i) {
    const double sigma = std::sqrt(std::max(variance(i), 0.0));
    if (!(sigma > kSigmaFloor)) continue;
    const double improvement = reference - mean(i), z = improvement / sigma;
    expected(i) = improvement * normal_cdf(z) + sigma * normal_pdf(z);
  }
  return expected;
}

Eigen::VectorXd expected_improvement_gradient(const SurrogateModel& model, const Eigen::VectorXd& x,
                                              const SampleHistory& samples) {
  const double mean = predicted_mean(model, x);
  const double sigma = std::sqrt(std::max(predicted_variance(model, x), 0.0));
  if (sigma <= kSigmaFloor) return Eigen::VectorXd::Zero(x.size());
  const Eigen::VectorXd mean_gradient = predicted_mean_gradient(model, x);
  const Eigen::VectorXd sigma_gradient = predicted_variance_gradient(model, x) / (2.0 * sigma);
  const double z = (reference_objective(samples) - mean) / sigma;
  return -normal_cdf(z) * mean_gradient + normal_pdf(z) * sigma_gradient;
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
  const double scale = std::max({std::abs(best), worst - best, 1e-12});
  return {maximum_ei / scale, scale};
}

}  // namespace tarnwick::ego
