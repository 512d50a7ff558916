#pragma once
// The hyperparameter search of the Kriging model: the best point of a cheap
// isotropic scan, then one bounded quasi-Newton search with the analytic
// gradient from there.

#include <Eigen/Dense>
#include <optional>

#include "tarnwick/base/ego/surrogate/kriging_likelihood.h"

namespace tarnwick::ego {

// The log10(theta) of the smallest J found, within [kLog10ThetaLower,
// kLog10ThetaUpper] in every coordinate; absent when no scanned theta gives a
// factorable R. Thetas whose R does not factor are rejected, never accepted.
// An exception raised while evaluating J stops the search and is rethrown.
std::optional<Eigen::VectorXd> search_log10_theta(ConcentratedLikelihood& likelihood);

}  // namespace tarnwick::ego
