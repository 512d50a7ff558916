#pragma once
// What the core needs of an OpenMDAO Problem. The Python layer implements it
// on top of a real openmdao.api.Problem; tests implement it in C++.
//
// Every call may throw: AnalysisError or FloatingPointError from run_model,
// ValueError / TypeError / KeyError for bad reads and writes, ForeignError for
// anything else the host raised. final_setup, get_val, run_model and
// compute_totals are collective in an MPI run: every rank must make them in
// the same order.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/ego/problem/ndarray.h"

namespace tarnwick::ego {

// One metadata field: missing from the map, present but None, or a value.
struct MetaField {
  enum class State { missing, none, value };
  State state = State::missing;
  NdArray value;  ///< meaningful for State::value only

  static MetaField missing_field() { return {}; }
  static MetaField none_field() { return {State::none, {}}; }
  static MetaField of(NdArray value) { return {State::value, std::move(value)}; }
  static MetaField of(double value) { return of(NdArray::scalar(value)); }
  bool present() const { return state == State::value; }
};

// The metadata of one design variable, objective or constraint, as the
// model's get_design_vars / get_objectives / get_constraints list it.
// Bounds are stored as OpenMDAO stores them: in driver-scaled units, with the
// unscaled sentinels -1e30 / 1e30 for bounds that were not given.
struct VariableMeta {
  std::string name;
  MetaField lower;
  MetaField upper;
  MetaField equals;
  MetaField total_scaler;
  MetaField total_adder;
  /// The scaling as the user declared it ("ref", "ref0", "scaler", "adder",
  /// "units"). OpenMDAO lists the scaler and adder it derives from a ref as
  /// "scaler" and "adder" too, in the declared units; None for a scaler of 1
  /// or an adder of 0. Read only to name what a process declares otherwise.
  MetaField ref;
  MetaField ref0;
  MetaField scaler;
  MetaField adder;
  std::optional<std::string> units;        ///< a "units" entry that is a string
  bool linear = false;                     ///< truth value of meta.get("linear", False)
  bool distributed = false;                ///< truth value of meta.get("distributed", False)
  std::optional<Eigen::Index> size;        ///< the "size" entry when it is an integer
  std::optional<Eigen::Index> global_size; ///< the "global_size" entry when it is an integer
  std::string source;                      ///< the "source" entry: the output that holds the value
  bool has_indices = false;                ///< an "indices" entry that is not None
  std::string indices_text;                ///< those indices as written: "1", "[0, 2]"
  /// The output an aliased constraint constrains (its "name" entry; the
  /// alias is its key and its name here), empty for a constraint without an
  /// alias. The output is read under this name, the constraint is labelled
  /// by its alias.
  std::string aliased_output;

  // The name under which the values and derivatives are read.
  const std::string& response() const { return aliased_output.empty() ? name : aliased_output; }
  // The entries the metadata list for the whole variable: a distributed
  // variable's "size" is only this process's share.
  std::optional<Eigen::Index> entry_count() const { return global_size ? global_size : size; }
};

using MetaList = std::vector<VariableMeta>;  // in the model's order
using TotalsKey = std::pair<std::string, std::string>;  // (of, wrt)
using Totals = std::map<TotalsKey, NdArray>;

class Problem {
 public:
  virtual ~Problem() = default;

  // prob.final_setup(): completes the set-up (OpenMDAO folds declared units
  // into total_scaler / total_adder only here) and keeps the current values.
  virtual void final_setup() = 0;
  virtual MetaList design_vars() = 0;
  virtual MetaList objectives() = 0;
  virtual MetaList constraints() = 0;

  // prob.get_val(name, get_remote=True) as float64.
  virtual NdArray get_val(const std::string& name) = 0;
  // prob.set_val(name, value) with the variable's whole value in its shape.
  virtual void set_val(const std::string& name, const NdArray& value) = 0;
  // prob.run_model(case_prefix=..., reset_iter_counts=False): the model's
  // recorders name this analysis's cases "<case_prefix>_rank0:...", or
  // OpenMDAO's own way for an empty prefix. Iteration counts run on from
  // one analysis to the next, so that names stay apart where prefixes repeat.
  virtual void run_model(const std::string& case_prefix) = 0;
  // compute_totals(of, wrt, return_format="flat_dict", driver_scaling=False),
  // every process given the whole derivatives
  virtual Totals compute_totals(const std::vector<std::string>& of,
                                const std::vector<std::string>& wrt) = 0;
};

}  // namespace tarnwick::ego
