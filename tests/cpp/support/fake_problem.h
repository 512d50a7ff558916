#pragma once
// A small in-process problem for the C++ tests: metadata lists as the model
// would return them, a table of current values, and a model function that
// computes outputs from inputs. Every call is logged, and a hook may throw
// before any call to inject failures.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tarnwick/base/ego/problem/problem_interface.h"

namespace tarnwick::ego::testing {

NdArray array(std::initializer_list<double> values);           // 1-D
NdArray array(Shape shape, std::initializer_list<double> values);

// Metadata as OpenMDAO stores it (bounds driver-scaled; absent bounds +-1e30).
VariableMeta design_var_meta(const std::string& name, MetaField lower, MetaField upper);
VariableMeta objective_meta(const std::string& name);
VariableMeta constraint_meta(const std::string& name, MetaField lower, MetaField upper,
                             bool linear = false, MetaField equals = MetaField::none_field());

class FakeProblem : public Problem {
 public:
  MetaList dvs;
  MetaList objs;
  MetaList cons;
  std::map<std::string, NdArray> values;          ///< current value of every variable
  std::function<void(FakeProblem&)> model;        ///< run_model: outputs from inputs
  /// compute_totals; when empty, central differences of `model` with step
  /// 1.0, which is exact for affine responses
  std::function<Totals(const std::vector<std::string>&, const std::vector<std::string>&)> totals;
  /// called first by every operation with (operation, name); may throw
  std::function<void(const std::string&, const std::string&)> hook;
  std::vector<std::string> log;                   ///< "final_setup", "get_val x", "run_model", ...
  std::vector<std::string> case_prefixes;         ///< run_model's case_prefix, call by call

  MetaList design_vars() override { touch("get_design_vars", ""); return dvs; }
  MetaList objectives() override { touch("get_objectives", ""); return objs; }
  MetaList constraints() override { touch("get_constraints", ""); return cons; }
  void final_setup() override { touch("final_setup", ""); }
  NdArray get_val(const std::string& name) override;
  void set_val(const std::string& name, const NdArray& value) override;
  void run_model(const std::string& case_prefix) override;
  Totals compute_totals(const std::vector<std::string>& of, const std::vector<std::string>& wrt) override;

  // Convenience for the model function.
  double scalar(const std::string& name) const { return values.at(name).values(0); }
  void set_scalar(const std::string& name, double value) { values[name] = NdArray::scalar(value); }

 private:
  void touch(const std::string& operation, const std::string& name);
};

}  // namespace tarnwick::ego::testing
