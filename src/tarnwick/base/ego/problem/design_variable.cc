#include "tarnwick/base/ego/problem/design_variable.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "tarnwick/base/ego/problem/array_text.h"
#include "tarnwick/base/ego/problem/broadcast.h"
#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/problem/numeric.h"

namespace tarnwick::ego {
namespace {

constexpr double kInfiniteDesignBound = 1e20;

constexpr const char* kWholeVariable =
    "EGO needs every entry of a design variable (declare it without indices).";

// OpenMDAO then lists the bounds in the order of the indices, which need not
// be the flat order of the value, even when they cover every entry.
[[noreturn]] void raise_indexed_variable(const std::string& name) {
  throw ValueError("Design variable '" + name + "' is declared with indices; " + kWholeVariable);
}

[[noreturn]] void raise_partial_variable(const std::string& name, Eigen::Index covered, Eigen::Index entries) {
  throw ValueError("Design variable '" + name + "' has bounds for " + std::to_string(covered) +
                   " entries but its value has " + std::to_string(entries) +
                   " entries; " + kWholeVariable);
}

// An input fed from some entries of a larger output: OpenMDAO lists the
// output's size, reads the input's entries and would set the whole output.
[[noreturn]] void raise_part_of_source(const VariableMeta& meta, Eigen::Index entries) {
  throw ValueError("Design variable '" + meta.name + "' is an input that takes " + std::to_string(entries) +
                   " of the " + std::to_string(*meta.global_size) + " entries of its source '" + meta.source +
                   "'; EGO cannot set it (declare the design variable on '" + meta.source +
                   "', or feed the input from an output of its own size).");
}

// The stored bound, broadcast to the value's n entries. A bound for another
// number of entries belongs to a variable declared with indices; any other
// bad shape fails with NumPy's own error.
Eigen::VectorXd stored_bound(const VariableMeta& meta, const MetaField& field, std::string_view key, Eigen::Index n) {
  const NdArray bound = field_array(field, key);
  if (bound.size() != n && bound.size() != 1) raise_partial_variable(meta.name, bound.size(), n);
  return broadcast_flat(bound, n);
}

}  // namespace

ParsedDesignVariable parse_design_variable(const VariableMeta& meta, const NdArray& value) {
  const Eigen::Index n = value.size();
  if (meta.has_indices) raise_indexed_variable(meta.name);
  // The value is read whole.
  const std::optional<Eigen::Index> entries = meta.entry_count();
  if (entries && *entries != n) {
    if (meta.global_size && !meta.source.empty()) raise_part_of_source(meta, n);
    raise_partial_variable(meta.name, *entries, n);
  }
  const Eigen::VectorXd stored_lower = stored_bound(meta, meta.lower, "lower", n);
  const Eigen::VectorXd stored_upper = stored_bound(meta, meta.upper, "upper", n);

  ParsedDesignVariable parsed;
  parsed.scaling = metadata_scaling(meta, n);
  DesignVarEntry& entry = parsed.entry;
  entry.name = meta.name;
  entry.shape = value.shape;
  entry.template_values = value.values;
  entry.lower = physical_bounds(stored_lower, parsed.scaling);
  entry.upper = physical_bounds(stored_upper, parsed.scaling);
  entry.distributed = meta.distributed;
  entry.active.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    entry.active(i) = !isclose(entry.lower(i), entry.upper(i));
    if (!entry.active(i)) parsed.fixed.push_back(i);
  }
  return parsed;
}

void refuse_discrete_variable(const VariableMeta& meta) {
  // OpenMDAO lists a discrete variable with no entries at all.
  const std::optional<Eigen::Index> entries = meta.entry_count();
  if (entries && *entries == 0)
    throw ValueError("Design variable '" + meta.name + "' is discrete; EGO does not support discrete design "
                     "variables.");
}

std::string fixed_entries_message(const std::string& name, const std::vector<Eigen::Index>& fixed) {
  std::string list;
  for (Eigen::Index index : fixed) list += (list.empty() ? "" : ", ") + std::to_string(index);
  return name + " indices [" + list + "] have identical bounds and will be excluded from EGO.";
}

std::optional<std::string> fixed_values_outside_bounds_message(const DesignVarEntry& entry,
                                                               const std::vector<Eigen::Index>& fixed) {
  std::string list;
  for (Eigen::Index i : fixed) {
    const double value = entry.template_values(i), lower = entry.lower(i), upper = entry.upper(i);
    if (!is_usable_design_bound(lower) || !is_usable_design_bound(upper)) continue;
    const bool inside = (std::min(lower, upper) <= value && value <= std::max(lower, upper)) ||
                        isclose(value, lower) || isclose(value, upper);
    if (inside) continue;
    list += fmt::format("{}{} = {} against [{}:{}]", list.empty() ? "" : ", ", coordinate_label(entry, i),
                        format_g(value, 12), format_g(lower, 12), format_g(upper, 12));
  }
  if (list.empty()) return std::nullopt;
  return "Fixed entries hold values outside their bounds: " + list +
         ". Every analysis keeps the value held when the optimizer was created (set it with set_val before).";
}

std::string coordinate_label(const DesignVarEntry& entry, Eigen::Index index) {
  if (entry.template_values.size() == 1) return entry.name;
  return entry.name + "[" + std::to_string(index) + "]";
}

bool is_usable_design_bound(double bound) { return std::abs(bound) < kInfiniteDesignBound; }

}  // namespace tarnwick::ego
