#pragma once
// What the infill search asks of a surrogate at one design: the mean, the
// variance and, on request, their gradients. Built on the four prediction
// methods of SurrogateModel (one call each, one derivative call per
// coordinate), or on one combined pass where the model has it.

#include <Eigen/Dense>
#include <cstdint>
#include <optional>

#include "tarnwick/base/ego/surrogate/surrogate_model.h"

namespace tarnwick::ego {

struct PredictionAtPoint {
  double mean = 0.0;
  double variance = 0.0;              ///< as the model gives it (not clipped)
  Eigen::VectorXd mean_gradient;      ///< d entries, or empty when not asked
  Eigen::VectorXd variance_gradient;  ///< d entries, or empty when not asked
};

// Column 0 of a prediction for `designs` designs (ValueError for another
// row count or no column).
Eigen::VectorXd prediction_column(const Eigen::MatrixXd& result, Eigen::Index designs);

// x: one physical design (d entries). Entry (0, 0) of each prediction.
double predicted_mean(const SurrogateModel& model, const Eigen::VectorXd& x);
double predicted_variance(const SurrogateModel& model, const Eigen::VectorXd& x);
// d(mean)/dx_k for k = 0..d-1, in that order.
Eigen::VectorXd predicted_mean_gradient(const SurrogateModel& model, const Eigen::VectorXd& x);
// The variance gradient, flattened to its d values.
Eigen::VectorXd predicted_variance_gradient(const SurrogateModel& model, const Eigen::VectorXd& x);

// Mean, variance and both gradients in one pass, for models that offer it
// (our Kriging); absent for any other model. The variance is clipped at 0.
std::optional<PredictionAtPoint> combined_prediction(const SurrogateModel& model, const Eigen::VectorXd& x);
// The mean and its gradient alone in one pass (variance 0, no variance
// gradient), for models that offer it; absent for any other model.
std::optional<PredictionAtPoint> combined_mean_prediction(const SurrogateModel& model, const Eigen::VectorXd& x);
// The fit that the model's combined predictions come from: it changes
// whenever the model is given training data or trained again, so a combined
// prediction kept with it is current while it is unchanged. 0 for a model
// without combined predictions.
std::uint64_t combined_prediction_fit(const SurrogateModel& model);

}  // namespace tarnwick::ego
