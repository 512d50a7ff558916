// The optimizer's surrogates are our Kriging models.

#include <memory>

#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/surrogate/kriging.h"
#include "tarnwick/base/ego/surrogate/surrogate_training.h"

namespace tarnwick::ego {

void EgoOptimizer::train_surrogates() {
  train_surrogate_models(*this, [](const Eigen::MatrixXd& xlimits) { return std::make_shared<Kriging>(xlimits); });
}

}  // namespace tarnwick::ego
