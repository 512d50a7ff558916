#pragma once
// How well a sampled set covers the design region, in normalized
// coordinates and as fractions of the unit box's diagonal sqrt(n):
//   d_min  smallest distance between two designs of the set (NaN below 2 designs);
//   h95    95th percentile (NumPy's linear rule) over a reference cloud of the
//          distance from each cloud point to its nearest design of the set;
//   hmax   the largest such distance.

#include <Eigen/Dense>
#include <string>
#include <vector>

namespace tarnwick::ego {

struct SpreadMetrics {
  double d_min = 0.0;
  double h95 = 0.0;
  double hmax = 0.0;
};

// points and reference in physical units, one design per row.
SpreadMetrics spread_metrics(const Eigen::MatrixXd& points, const Eigen::MatrixXd& reference,
                             const Eigen::VectorXd& lower_design, const Eigen::VectorXd& design_ranges);

// numpy.percentile(values, q) with its default linear interpolation.
// Precondition: values not empty.
double percentile(std::vector<double> values, double q);

// The number of reference designs for an initial DOE of n_doe: max(5 n_doe, 100).
long long reference_count(long long n_doe);

std::string reference_cloud_line(long long count);
std::string spread_line(const SpreadMetrics& metrics);

}  // namespace tarnwick::ego
