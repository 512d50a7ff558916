/*
 * Orders candidate positions for the infill search by their EI, best first.
 */
#include "tarnwick/base/ego/surrogate/infill_ranking.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarnwick::ego {

std::vector<std::size_t> rank_by_ei(const std::vector<double>& ei) {
  std::vector<std::size_t> order(ei.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&ei](std::size_t a, std::size_t b) {
    const bool finite_a = std::isfinite(ei[a]), finite_b = std::isfinite(ei[b]);
    // Non-finite values compare equal to each other, so stable_sort keeps them in start order. For
    // example, {1, NaN, 3, 3} gives 2, 3, 0, 1.
    if (finite_a != finite_b) return finite_a;
    return finite_a && ei[a] > ei[b];
  });
  return order;
}

}  // namespace tarnwick::ego
