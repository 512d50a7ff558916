#pragma once
// Expected improvement (EI) for minimisation under a Gaussian prediction:
// with I = reference - mean and sigma = sqrt(max(variance, 0)),
//
//   EI = I Phi(I / sigma) + sigma phi(I / sigma)          when sigma > 1e-12,
//   dEI/dx = -Phi(z) dmean/dx + phi(z) dvariance/dx / (2 sigma),
//
// and EI = 0 with a zero gradient otherwise. EI is not clipped at 0.
// Everything is in physical units.

#include <Eigen/Dense>

#include "tarnwick/base/ego/evaluation/evaluation.h"
#include "tarnwick/base/ego/surrogate/infill_selection.h"
#include "tarnwick/base/ego/surrogate/point_prediction.h"
#include "tarnwick/base/ego/surrogate/surrogate_model.h"

namespace tarnwick::ego {

// Standard deviations at or below this count as none: EI and gradient 0.
inline constexpr double kSigmaFloor = 1e-12;

double normal_cdf(double z);
double normal_pdf(double z);

// The improvement target: the smallest objective among the actually
// feasible samples, or among all samples while none is feasible.
// ValueError when there is no sample at all.
double reference_objective(const SampleHistory& samples);

// The formulas above for one prediction; the gradient needs both gradients
// of the prediction.
double expected_improvement(double reference, double mean, double variance);
Eigen::VectorXd expected_improvement_gradient(double reference, const PredictionAtPoint& prediction);

// EI of each row of x (one design per row): one predict_values and one
// predict_variances call for all rows.
Eigen::VectorXd expected_improvement(const SurrogateModel& model, const Eigen::MatrixXd& x,
                                     const SampleHistory& samples);

// dEI/dx at one design (d entries). Makes no derivative query, and does not
// read the samples, when sigma <= 1e-12.
Eigen::VectorXd expected_improvement_gradient(const SurrogateModel& model, const Eigen::VectorXd& x,
                                              const SampleHistory& samples);

// maximum_ei over max(|best feasible objective|, range of the feasible
// objectives, 1e-12); both absent while no sample is actually feasible.
RelativeEi relative_expected_improvement(double maximum_ei, const SampleHistory& samples);

}  // namespace tarnwick::ego
