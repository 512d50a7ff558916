#pragma once
// NumPy's broadcasting of a metadata value to a flat length, with NumPy's
// own error texts, so that a bad value fails here exactly as it would in
// np.broadcast_to(np.asarray(value, float), (size,)).
//
//   a 0-d value, or a 1-d value of one entry   -> repeated size times
//   a 1-d value of exactly size entries        -> used as is
//   anything else (other 1-d length, 2+ dims)  -> ValueError

#include <Eigen/Dense>
#include <string>
#include <string_view>

#include "tarnwick/base/ego/problem/ndarray.h"
#include "tarnwick/base/ego/problem/problem_interface.h"

namespace tarnwick::ego {

// NumPy's text of a shape: "()", "(3,)", "(2, 3)".
std::string shape_text(const Shape& shape);

// Whether broadcast_flat(value, size) succeeds.
bool broadcasts_to(const NdArray& value, Eigen::Index size);

// A new flat array of size entries; throws ValueError as NumPy does.
Eigen::VectorXd broadcast_flat(const NdArray& value, Eigen::Index size);

// np.asarray(meta[key], float): a missing field raises KeyError naming key,
// a None field is a 0-d NaN.
NdArray field_array(const MetaField& field, std::string_view key);

// The common length of two flat operands of an elementwise operation (a
// one-entry operand spreads); throws NumPy's ValueError otherwise.
Eigen::Index broadcast_length(Eigen::Index first, Eigen::Index second);

// x spread to length n: x itself when it has n entries, its one entry
// repeated otherwise. Precondition: x.size() is n or 1.
Eigen::VectorXd spread(const Eigen::VectorXd& x, Eigen::Index n);

}  // namespace tarnwick::ego
