/*
 * Turns an NdArray into JSON. It first checks that the product of the shape's extents equals the
 * entry count. A single entry then becomes a bare number, and anything else becomes lists nested
 * by nested_list, one list level per axis.
 */
#include "tarnwick/base/ego/evaluation/history_value.h"

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

// The nested list of the block of values that starts at offset and spans
// the dimensions shape[axis..].
nlohmann::json nested_list(const NdArray& value, std::size_t axis, Eigen::Index offset, Eigen::Index block) {
  nlohmann::json::array_t list;
  const Eigen::Index count = value.shape[axis];
  list.reserve(static_cast<std::size_t>(count));
  if (axis + 1 == value.shape.size()) {
    for (Eigen::Index i = 0; i < count; ++i) list.emplace_back(value.values(offset + i));
  } else {
    // Each of the count sub-blocks spans block / count entries. For shape {2,3}, stride is 3, so
    // the rows start at offsets 0 and 3. The zero check keeps a zero extent from dividing by zero.
    const Eigen::Index stride = count == 0 ? 0 : block / count;
    for (Eigen::Index i = 0; i < count; ++i) list.push_back(nested_list(value, axis + 1, offset + i * stride, stride));
  }
  return list;
}

}  // namespace

nlohmann::json serialize_history_value(const NdArray& value) {
  Eigen::Index expected = 1;
  for (Eigen::Index extent : value.shape) expected *= extent;
  if (expected != value.size()) throw ValueError("A value's shape does not match its number of entries.");
  if (value.size() == 1) return value.values(0);
  return nested_list(value, 0, 0, value.size());
}

}  // namespace tarnwick::ego
