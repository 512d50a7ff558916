#pragma once
// Fitting the surrogates of one EGO iteration: one model of the objective
// and one of every nonlinear term, each from every successful sample, all
// sharing one training matrix and the design space of the active bounds.

#include <Eigen/Dense>
#include <functional>
#include <memory>

#include "tarnwick/base/ego/surrogate/surrogate_model.h"

namespace tarnwick::ego {

class EgoOptimizer;

// A new, untrained model over the given design space (one row of physical
// lower and upper bound per active coordinate).
using SurrogateFactory = std::function<std::shared_ptr<SurrogateModel>(const Eigen::MatrixXd& xlimits)>;

// Replaces opt.objective_model (stored before it is trained) and then
// opt.constraint_models (a new list, growing by one trained model per term),
// printing a start and a completion line per model. RuntimeError "At least
// two successful analyses are required." with fewer than two samples, before
// anything is printed or replaced. A model's error propagates unchanged and
// leaves the replacements made before it.
void train_surrogate_models(EgoOptimizer& opt, const SurrogateFactory& make_model);

}  // namespace tarnwick::ego
