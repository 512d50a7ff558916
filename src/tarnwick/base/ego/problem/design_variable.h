#pragma once
// One design variable as read from the problem: its physical bounds over all
// flat entries, its driver scaling, and which entries are fixed.

#include <Eigen/Dense>
#include <optional>
#include <string>
#include <vector>

#include "tarnwick/base/ego/problem/model.h"
#include "tarnwick/base/ego/problem/scaling.h"

namespace tarnwick::ego {

struct ParsedDesignVariable {
  DesignVarEntry entry;             ///< kept by the parse only when an entry is active
  ScalingPair scaling;              ///< over all flat entries
  std::vector<Eigen::Index> fixed;  ///< ascending flat indices of the fixed entries
};

// Reads meta against the variable's current value. The stored bounds are
// broadcast to the value's flat length and unscaled with the variable's own
// driver scaling before the fixed-entry test, so "fixed" means close in
// physical units (NumPy's isclose, lower against upper).
//
// Throws, in this order: ValueError naming the variable when it is declared
// with indices, or when its metadata cover another number of entries than its
// value (an input fed from part of a larger source, naming the source; a
// "size" that differs from the value's; bounds for another number of
// entries); KeyError for a missing bound; NumPy's broadcasting error for a
// bound of any other bad shape; the scaling errors of metadata_scaling.
ParsedDesignVariable parse_design_variable(const VariableMeta& meta, const NdArray& value);

// Throws ValueError naming the variable when it is discrete, which OpenMDAO
// lists with no entries; reads nothing, so it comes before any value is read.
void refuse_discrete_variable(const VariableMeta& meta);

// "<name> indices [1, 4] have identical bounds and will be excluded from EGO."
std::string fixed_entries_message(const std::string& name, const std::vector<Eigen::Index>& fixed);

// The warning for fixed entries whose value at construction lies outside
// their (close, finite) bounds, naming each with its value and bounds; absent
// when there is none. Every analysis keeps such an entry at that value.
std::optional<std::string> fixed_values_outside_bounds_message(const DesignVarEntry& entry,
                                                               const std::vector<Eigen::Index>& fixed);

// The label of flat entry index: the bare name for a one-entry variable,
// else "name[index]".
std::string coordinate_label(const DesignVarEntry& entry, Eigen::Index index);

// Design-variable bounds at or beyond +-1e20 count as infinite (OpenMDAO's
// default bounds are +-1e30); an active entry needs usable bounds.
bool is_usable_design_bound(double bound);

}  // namespace tarnwick::ego
