/*
 * Finds the optimum sample in one pass, keeping the lowest objective among the feasible entries.
 */
#include "tarnwick/base/ego/driver/optimum_choice.h"

namespace tarnwick::ego {

std::optional<std::size_t> best_feasible_sample(const SampleHistory& samples) {
  std::optional<std::size_t> best;
  // Loops over feasible_data only, so objective_data must be at least as long.
  for (std::size_t i = 0; i < samples.feasible_data.size(); ++i) {
    if (!samples.feasible_data[i]) continue;
    if (!best || samples.objective_data[i] < samples.objective_data[*best]) best = i;  // strict: earliest wins a tie
  }
  return best;
}

}  // namespace tarnwick::ego
