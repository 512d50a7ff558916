#pragma once
// A numeric value as the problem hands it over: doubles in row-major (C)
// order together with the shape they came in. shape is empty for a plain
// number; values.size() is always the product of shape.

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

namespace tarnwick::ego {

using Shape = std::vector<Eigen::Index>;

struct NdArray {
  Shape shape;            ///< empty for a zero-dimensional value
  Eigen::VectorXd values; ///< row-major flat values, size = product of shape

  static NdArray scalar(double value) {
    NdArray out;
    out.values = Eigen::VectorXd::Constant(1, value);
    return out;
  }
  static NdArray vector(const Eigen::VectorXd& values) {
    return NdArray{{values.size()}, values};
  }
  Eigen::Index size() const { return values.size(); }
  std::size_t ndim() const { return shape.size(); }
};

}  // namespace tarnwick::ego
