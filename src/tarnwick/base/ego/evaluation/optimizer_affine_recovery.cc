// The optimizer's collective recovery of the linear constraints.

#include "tarnwick/base/ego/evaluation/affine_recovery.h"
#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego {

void EgoOptimizer::initialize_linear_constraints(const Eigen::VectorXd& x_reference) {
  recover_linear_model(
      problem, decisions, model, x_reference,
      [this](const Eigen::VectorXd& x, const Totals& totals, const ResponseValues& values) {
        return assemble_linear_constraints(x, totals, values);
      },
      linear);
}

}  // namespace tarnwick::ego
