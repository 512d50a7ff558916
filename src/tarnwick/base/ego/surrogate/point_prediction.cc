/*
 * Turns a surrogate's batch prediction calls into answers for a single design. Each query packs
 * the design as a one-row matrix, calls the model and keeps entry (0, 0); an empty result throws
 * IndexError. The mean gradient costs one derivative call per coordinate. The combined functions
 * downcast to Kriging and give nullopt for any other model, so callers fall back to the separate
 * calls. combined_prediction_fit gives Kriging's fit generation, or 0 for other models.
 */
#include "tarnwick/base/ego/surrogate/point_prediction.h"

#include <fmt/format.h>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/surrogate/kriging.h"

namespace tarnwick::ego {
namespace {

// The prediction methods take one design per row, so a d-entry column becomes a 1 x d matrix.
Eigen::MatrixXd as_row(const Eigen::VectorXd& x) { return x.transpose(); }

// Entry (0, 0) of a prediction for one design.
double first_entry(const Eigen::MatrixXd& result) {
  if (result.size() == 0) throw IndexError("A surrogate returned an empty prediction for one design.");
  return result(0, 0);
}

}  // namespace

// For 5 designs, a 5 x 2 result gives its first column of 5 entries; a 4 x 1 or a 5 x 0 result
// throws ValueError.
Eigen::VectorXd prediction_column(const Eigen::MatrixXd& result, Eigen::Index designs) {
  if (result.rows() != designs || result.cols() < 1)
    throw ValueError(fmt::format("A surrogate returned {} x {} predictions for {} designs.", result.rows(),
                                 result.cols(), designs));
  return result.col(0);
}

double predicted_mean(const SurrogateModel& model, const Eigen::VectorXd& x) {
  return first_entry(model.predict_values(as_row(x)));
}

double predicted_variance(const SurrogateModel& model, const Eigen::VectorXd& x) {
  return first_entry(model.predict_variances(as_row(x)));
}

Eigen::VectorXd predicted_mean_gradient(const SurrogateModel& model, const Eigen::VectorXd& x) {
  const Eigen::MatrixXd point = as_row(x);
  Eigen::VectorXd gradient(x.size());
  // The row matrix is built once and reused, and each call asks for the derivative along
  // coordinate k alone.
  for (Eigen::Index k = 0; k < x.size(); ++k) gradient(k) = first_entry(model.predict_derivatives(point, static_cast<int>(k)));
  return gradient;
}

Eigen::VectorXd predicted_variance_gradient(const SurrogateModel& model, const Eigen::VectorXd& x) {
  const Eigen::MatrixXd gradient = model.predict_variance_gradient(as_row(x));
  // Only the total entry count is checked, so 1 x d and d x 1 results both pass; the Map then
  // reads the entries in storage order.
  if (gradient.size() != x.size())
    throw ValueError(fmt::format("A surrogate returned {} variance derivatives for {} coordinates.", gradient.size(),
                                 x.size()));
  return Eigen::Map<const Eigen::VectorXd>(gradient.data(), gradient.size());
}

std::optional<PredictionAtPoint> combined_prediction(const SurrogateModel& model, const Eigen::VectorXd& x) {
  const auto* kriging = dynamic_cast<const Kriging*>(&model);
  if (!kriging) return std::nullopt;
  PointPrediction p = kriging->predict_point(x);
  return PredictionAtPoint{p.mean, p.variance, std::move(p.mean_gradient), std::move(p.variance_gradient)};
}

std::optional<PredictionAtPoint> combined_mean_prediction(const SurrogateModel& model, const Eigen::VectorXd& x) {
  const auto* kriging = dynamic_cast<const Kriging*>(&model);
  if (!kriging) return std::nullopt;
  MeanPrediction p = kriging->predict_mean_point(x);
  // A zero variance and an empty variance gradient show that only the mean pass ran.
  return PredictionAtPoint{p.mean, 0.0, std::move(p.mean_gradient), {}};
}

std::uint64_t combined_prediction_fit(const SurrogateModel& model) {
  const auto* kriging = dynamic_cast<const Kriging*>(&model);
  return kriging ? kriging->fit_generation() : 0;
}

}  // namespace tarnwick::ego
