/*
 * Turns metadata values into flat Eigen vectors under NumPy's broadcasting rules, raising
 * ValueError or KeyError with NumPy's own messages. field_array first reads a field as an array,
 * then broadcast_flat (or broadcasts_to, which tests without throwing) fits it to a length.
 * broadcast_length and spread do the same for two flat operands.
 */
#include "tarnwick/base/ego/problem/broadcast.h"

#include <limits>

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

std::string shape_text(const Shape& shape) {
  std::string text = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  // A one-entry shape gets a trailing comma, as a Python one-tuple does: {5} gives "(5,)", and {}
  // gives "()".
  if (shape.size() == 1) text += ",";
  return text + ")";
}

bool broadcasts_to(const NdArray& value, Eigen::Index size) {
  if (value.ndim() == 0) return true;
  // Two or more dimensions are refused even when the total size matches, e.g. a 2x2 array against
  // size 4.
  if (value.ndim() > 1) return false;
  return value.size() == 1 || value.size() == size;
}

Eigen::VectorXd broadcast_flat(const NdArray& value, Eigen::Index size) {
  // Dimensions are checked before lengths, so a 2-d value gets NumPy's axis-remapping message, not
  // the shape message.
  if (value.ndim() > 1) throw ValueError("input operand has more dimensions than allowed by the axis remapping");
  if (!broadcasts_to(value, size))
    throw ValueError("operands could not be broadcast together with remapped shapes [original->remapped]: " +
                     shape_text(value.shape) + "  and requested shape " + shape_text({size}));
  // With size 0, a 0-d or one-entry value falls through to Constant(0, ...) and gives an empty
  // vector.
  if (value.size() == size) return value.values;
  return Eigen::VectorXd::Constant(size, value.values(0));
}

NdArray field_array(const MetaField& field, std::string_view key) {
  switch (field.state) {
    case MetaField::State::missing:
      throw KeyError("'" + std::string(key) + "'");
    case MetaField::State::none:
      // None becomes a 0-d NaN, so it broadcasts like any scalar.
      return NdArray::scalar(std::numeric_limits<double>::quiet_NaN());
    case MetaField::State::value:
      break;
  }
  return field.value;
}

Eigen::Index broadcast_length(Eigen::Index first, Eigen::Index second) {
  // When both lengths are 1, the result is 1.
  if (first == second || second == 1) return first;
  if (first == 1) return second;
  throw ValueError("operands could not be broadcast together with shapes " + shape_text({first}) + " " +
                   shape_text({second}) + " ");
}

Eigen::VectorXd spread(const Eigen::VectorXd& x, Eigen::Index n) {
  if (x.size() == n) return x;
  return Eigen::VectorXd::Constant(n, x(0));
}

}  // namespace tarnwick::ego
