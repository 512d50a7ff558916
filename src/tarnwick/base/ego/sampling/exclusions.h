#pragma once
// The designs a new set must not repeat, and the screen of one attempt
// against them. Two designs are the same when their normalized distance
// (each coordinate difference divided by its range) is strictly below
// 1e-10; a NaN distance is never a repeat.

#include <Eigen/Dense>
#include <optional>
#include <vector>

#include "tarnwick/base/ego/evaluation/evaluation.h"

namespace tarnwick::ego {

// Every successful design (x_data, in order), every failed design, then the
// rows of excluded_points. ValueError when a row of excluded_points does not
// have `dimension` entries.
std::vector<Eigen::VectorXd> gather_exclusions(const SampleHistory& samples,
                                               const std::optional<Eigen::MatrixXd>& excluded_points,
                                               Eigen::Index dimension);

// Whether some row of candidates repeats an exclusion or an earlier row.
// Rows in order; each against the exclusions first, then the earlier rows;
// stops at the first repeat.
bool has_duplicate(const Eigen::MatrixXd& candidates, const std::vector<Eigen::VectorXd>& exclusions,
                   const Eigen::VectorXd& design_ranges);

}  // namespace tarnwick::ego
