/*
 * Measures how well a sampled set covers the design box. The set and the reference cloud are both
 * mapped so that the box becomes the unit cube, and every distance is divided by that cube's
 * diagonal. The distances from the cloud points to their nearest designs feed percentile for h95
 * and their maximum for hmax. The remaining functions size the cloud and format the two report
 * lines.
 */
#include "tarnwick/base/ego/sampling/spread_metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarnwick/base/ego/problem/array_text.h"

namespace tarnwick::ego {

namespace {

Eigen::MatrixXd normalized(const Eigen::MatrixXd& points, const Eigen::VectorXd& lower,
                           const Eigen::VectorXd& ranges) {
  // Each column becomes (x - lower) / range, so the box's lower corner maps to 0 and its upper
  // corner to 1.
  return (points.rowwise() - lower.transpose()).array().rowwise() / ranges.transpose().array();
}

}  // namespace

SpreadMetrics spread_metrics(const Eigen::MatrixXd& points, const Eigen::MatrixXd& reference,
                             const Eigen::VectorXd& lower_design, const Eigen::VectorXd& design_ranges) {
  const Eigen::MatrixXd set = normalized(points, lower_design, design_ranges);
  const Eigen::MatrixXd cloud = normalized(reference, lower_design, design_ranges);
  const double diagonal = std::sqrt(static_cast<double>(set.cols()));

  SpreadMetrics metrics;
  metrics.d_min = std::numeric_limits<double>::quiet_NaN();
  // With fewer than two rows no pair exists, and d_min stays NaN.
  if (set.rows() >= 2) {
    double smallest = std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < set.rows(); ++i)
      for (Eigen::Index j = i + 1; j < set.rows(); ++j) smallest = std::min(smallest, (set.row(i) - set.row(j)).norm());
    metrics.d_min = smallest / diagonal;
  }
  std::vector<double> fill(static_cast<std::size_t>(cloud.rows()));
  for (Eigen::Index r = 0; r < cloud.rows(); ++r) {
    double nearest = std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < set.rows(); ++i) nearest = std::min(nearest, (cloud.row(r) - set.row(i)).norm());
    fill[static_cast<std::size_t>(r)] = nearest / diagonal;
  }
  // percentile sorts its own copy, leaving fill unchanged.
  metrics.h95 = percentile(fill, 95.0);
  metrics.hmax = *std::max_element(fill.begin(), fill.end());
  return metrics;
}

double percentile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  // Example: four values and q 95 give position 2.85, so below is 2, above is 3 and t is 0.85.
  const double position = q / 100.0 * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(position));
  // A single value gives position 0 and clamps above to 0, so that value is returned.
  const std::size_t above = std::min(below + 1, values.size() - 1);
  const double t = position - static_cast<double>(below);
  const double a = values[below], b = values[above], difference = b - a;
  // NumPy's lerp: from the nearer end, so that t = 1 gives b exactly.
  return t >= 0.5 ? b - difference * (1.0 - t) : a + difference * t;
}

long long reference_count(long long n_doe) { return std::max(5 * n_doe, 100LL); }

std::string reference_cloud_line(long long count) {
  return fmt::format("Generating {}-point conditional-LHS reference cloud for normalized spread metrics...", count);
}

std::string spread_line(const SpreadMetrics& metrics) {
  return fmt::format("Conditional-LHS normalized spread: d_min={}, h95={}, hmax={}; 1.0 is the normalized "
                     "design-box diagonal.",
                     format_g(metrics.d_min, 6), format_g(metrics.h95, 6), format_g(metrics.hmax, 6));
}

}  // namespace tarnwick::ego
