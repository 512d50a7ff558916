#include "tarnwick/base/ego/surrogate/point_prediction.h"

#include "tarnwick/base/ego/surrogate/kriging.h"

namespace tarnwick::ego {
namespace {

Eigen::MatrixXd as_row(const Eigen::VectorXd& x) { return x.transpose(); }

}  // namespace

double predicted_mean(const SurrogateModel& model, const Eigen::VectorXd& x) {
  return model.predict_values(as_row(x))(0, 0);
}

double predicted_variance(const SurrogateModel& model, const Eigen::VectorXd& x) {
  return model.predict_variances(as_row(x))(0, 0);
}

Eigen::VectorXd predicted_mean_gradient(const SurrogateModel& model, const Eigen::VectorXd& x) {
  const Eigen::MatrixXd point = as_row(x);
  Eigen::VectorXd gradient(x.size());
  for (Eigen::Index k = 0; k < x.size(); ++k) gradient(k) = model.predict_derivatives(point, static_cast<int>(k))(0, 0);
  return gradient;
}

Eigen::VectorXd predicted_variance_gradient(const SurrogateModel& model, const Eigen::VectorXd& x) {
  const Eigen::MatrixXd gradient = model.predict_variance_gradient(as_row(x));
  return Eigen::Map<const Eigen::VectorXd>(gradient.data(), gradient.size());
}

std::optional<PredictionAtPoint> combined_prediction(const SurrogateModel& model, const Eigen::VectorXd& x) {
  const auto* kriging = dynamic_cast<const Kriging*>(&model);
  if (!kriging) return std::nullopt;
  PointPrediction p = kriging->predict_point(x);
  return PredictionAtPoint{p.mean, p.variance, std::move(p.mean_gradient), std::move(p.variance_gradient)};
}

}  // namespace tarnwick::ego
