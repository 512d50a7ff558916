#pragma once
// The hyperparameter search of the Kriging model: the best point of a cheap
// isotropic scan, then one bounded quasi-Newton search with the analytic
// gradient from there.

#include <Eigen/Dense>
#include <functional>
#include <optional>

#include "tarnwick/base/ego/surrogate/kriging_likelihood.h"

namespace tarnwick::ego {

// J at log10(theta) and, when gradient is given, dJ/dlog10(theta) into it;
// absent to reject the point (its R does not factor).
using LikelihoodObjective =
    std::function<std::optional<double>(const Eigen::VectorXd& log10_theta, Eigen::VectorXd* gradient)>;

// The log10(theta) of the smallest J found, within [kLog10ThetaLower,
// kLog10ThetaUpper] in every one of `dimension` coordinates; absent when no
// scanned point is accepted. Rejected points are never returned. An exception
// raised by the objective stops the search at once and leaves it unchanged.
std::optional<Eigen::VectorXd> search_log10_theta(const LikelihoodObjective& objective, Eigen::Index dimension);

// The same search on the concentrated likelihood.
std::optional<Eigen::VectorXd> search_log10_theta(ConcentratedLikelihood& likelihood);

}  // namespace tarnwick::ego
