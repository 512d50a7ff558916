// Temporary: lets the problem-model tests link until the ledger loader lands.
#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego {

std::vector<nlohmann::json> EgoOptimizer::read_history_records() { return {}; }

}  // namespace tarnwick::ego
