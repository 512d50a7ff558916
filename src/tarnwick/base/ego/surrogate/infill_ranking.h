#pragma once
// The order in which the infill search considers its candidates.

#include <vector>

namespace tarnwick::ego {

// Positions of `ei` by value, largest first; equal values keep their order
// (the smaller start number first), and a value that is not finite (NaN or
// an infinity) ranks behind every finite one.
std::vector<std::size_t> rank_by_ei(const std::vector<double>& ei);

}  // namespace tarnwick::ego
