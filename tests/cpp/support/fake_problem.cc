/*
 * Test doubles for the Problem interface: builders for NdArray values and variable metadata, and
 * FakeProblem, which keeps variables in a name-to-array map, logs each operation through touch and
 * runs the model function on run_model. compute_totals uses a supplied function or central
 * differences of the model around a saved snapshot, which it restores afterwards.
 */
#include "support/fake_problem.h"

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego::testing {

NdArray array(std::initializer_list<double> values) {
  NdArray out;
  out.shape = {static_cast<Eigen::Index>(values.size())};
  out.values = Eigen::Map<const Eigen::VectorXd>(values.begin(), values.size());
  return out;
}

NdArray array(Shape shape, std::initializer_list<double> values) {
  // Only the shape is replaced; the values stay flat in the order given.
  NdArray out = array(values);
  out.shape = std::move(shape);
  return out;
}

VariableMeta design_var_meta(const std::string& name, MetaField lower, MetaField upper) {
  VariableMeta meta;
  meta.name = name;
  meta.lower = std::move(lower);
  meta.upper = std::move(upper);
  meta.total_scaler = MetaField::none_field();
  meta.total_adder = MetaField::none_field();
  return meta;
}

VariableMeta objective_meta(const std::string& name) {
  VariableMeta meta;
  meta.name = name;
  meta.total_scaler = MetaField::none_field();
  meta.total_adder = MetaField::none_field();
  return meta;
}

VariableMeta constraint_meta(const std::string& name, MetaField lower, MetaField upper, bool linear,
                             MetaField equals) {
  VariableMeta meta = design_var_meta(name, std::move(lower), std::move(upper));
  meta.linear = linear;
  meta.equals = std::move(equals);
  return meta;
}

void FakeProblem::touch(const std::string& operation, const std::string& name) {
  log.push_back(name.empty() ? operation : operation + " " + name);
  // The log entry is written before the hook runs, so an operation the hook rejects still appears
  // in log.
  if (hook) hook(operation, name);
}

NdArray FakeProblem::get_val(const std::string& name) {
  touch("get_val", name);
  auto found = values.find(name);
  if (found == values.end()) throw KeyError("'" + name + "'");
  return found->second;
}

void FakeProblem::set_val(const std::string& name, const NdArray& value) {
  touch("set_val", name);
  auto found = values.find(name);
  // Only a size change of an existing variable is rejected; a new name is accepted at any size.
  if (found != values.end() && found->second.size() != value.size())
    throw ValueError("could not broadcast input array into the shape of " + name);
  values[name] = value;
}

void FakeProblem::run_model(const std::string& case_prefix) {
  touch("run_model", "");
  case_prefixes.push_back(case_prefix);
  if (model) model(*this);
}

Totals FakeProblem::compute_totals(const std::vector<std::string>& of, const std::vector<std::string>& wrt) {
  touch("compute_totals", "");
  if (totals) return totals(of, wrt);
  const auto saved = values;
  Totals result;
  for (const auto& input : wrt) {
    const Eigen::Index n = saved.at(input).size();
    for (const auto& output : of) {
      // One block per (output, input) pair, output size by input size, stored row-major: entry (i,
      // j) sits at i * n + j.
      result[{output, input}] = NdArray{{saved.at(output).size(), n},
                                        Eigen::VectorXd::Zero(saved.at(output).size() * n)};
    }
    for (Eigen::Index j = 0; j < n; ++j) {
      auto evaluate = [&](double step) {
        // Every evaluation restarts from the snapshot, so perturbations and model outputs never
        // accumulate from one call to the next.
        values = saved;
        values[input].values(j) += step;
        if (model) model(*this);
        std::map<std::string, Eigen::VectorXd> out;
        for (const auto& output : of) out[output] = values.at(output).values;
        return out;
      };
      auto plus = evaluate(1.0);
      auto minus = evaluate(-1.0);
      for (const auto& output : of) {
        auto& block = result[{output, input}];
        const Eigen::Index m = saved.at(output).size();
        for (Eigen::Index i = 0; i < m; ++i)
          block.values(i * n + j) = (plus[output](i) - minus[output](i)) / 2.0;
      }
    }
  }
  values = saved;
  return result;
}

}  // namespace tarnwick::ego::testing
