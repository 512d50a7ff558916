// Reading the OpenMDAO problem into the problem model.
//
// Every rank runs the same steps on the same metadata, a distributed
// variable's joined from every process's share first. The collective reads
// happen in a fixed order: one per design variable, then one per constraint,
// then one more per nonlinear constraint. A read or a check can still fail
// on one rank only (a distributed or parallel model, metadata that differ
// between processes); each group of reads and each check therefore ends with
// an agreement, after which every rank raises that failure or every rank
// goes on, so that no rank is ever left alone in a collective read.

#include "tarnwick/base/ego/evaluation/agreed_reads.h"
#include "tarnwick/base/ego/evaluation/payload.h"
#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/problem/array_text.h"
#include "tarnwick/base/ego/problem/broadcast.h"
#include "tarnwick/base/ego/problem/design_variable.h"
#include "tarnwick/base/ego/problem/distributed_metadata.h"
#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/problem/response_bounds.h"
#include "tarnwick/base/ego/problem/scaling.h"

namespace tarnwick::ego {
namespace {

// The active coordinates collected variable by variable, in coordinate order.
struct CoordinateColumns {
  std::vector<double> lower, upper, scaler, adder;
  std::vector<std::string> fixed_messages;  ///< per variable with fixed entries: one, two when some lie outside their bounds
};

void parse_objective(const MetaList& objectives, ProblemModel& model) {
  if (objectives.size() != 1) throw ValueError("EGO requires exactly one OpenMDAO objective.");
  const VariableMeta& objective = objectives.front();
  // OpenMDAO would optimize that one entry; EGO reads the objective's whole value.
  if (objective.has_indices)
    throw ValueError("Objective '" + objective.name + "' is declared with index " + objective.indices_text +
                     "; EGO needs a one-entry objective, declared without an index.");
  // Found now rather than by the analysis of the baseline, which reads one
  // number. A distributed output holds the entries of every process.
  const std::optional<Eigen::Index> entries = objective.entry_count();
  if (entries && *entries != 1)
    throw ValueError("Objective '" + objective.name + "' has " + std::to_string(*entries) + " entries" +
                     (objective.distributed ? " (a distributed output: the entries of all processes together)" : "") +
                     "; EGO needs a one-entry objective.");
  model.objective_name = objective.name;
  model.objective_aliased_output = objective.aliased_output;
  const double scaler = metadata_scaling(objective, 1).scaler(0);  // the adder is dropped
  if (scaler <= 0.0) throw ValueError("EGO minimization requires a positive OpenMDAO objective scaler.");
  model.objective_scaler = scaler;
}

void classify_constraints(ProblemModel& model) {
  for (std::size_t i = 0; i < model.constraints.size(); ++i)
    (model.constraints[i].linear ? model.linear_constraints : model.nonlinear_constraints).push_back(i);
}

void add_design_variable(const ParsedDesignVariable& parsed, ProblemModel& model, CoordinateColumns& columns) {
  const DesignVarEntry& entry = parsed.entry;
  if (!parsed.fixed.empty()) columns.fixed_messages.push_back(fixed_entries_message(entry.name, parsed.fixed));
  if (auto outside = fixed_values_outside_bounds_message(entry, parsed.fixed))
    columns.fixed_messages.push_back(std::move(*outside));
  if (entry.active_count() == 0) {
    model.fixed_design_vars.push_back(entry);
    return;
  }
  model.design_vars.push_back(entry);
  for (Eigen::Index i = 0; i < entry.active.size(); ++i) {
    if (!entry.active(i)) continue;
    columns.lower.push_back(entry.lower(i));
    columns.upper.push_back(entry.upper(i));
    columns.scaler.push_back(parsed.scaling.scaler(i));
    columns.adder.push_back(parsed.scaling.adder(i));
    model.active_labels.push_back(coordinate_label(entry, i));
  }
}

Eigen::VectorXd to_vector(const std::vector<double>& values) {
  return Eigen::Map<const Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
}

// xlimits, after the checks that the design space is not empty and bounded.
void set_xlimits(const CoordinateColumns& columns, ProblemModel& model) {
  if (columns.lower.empty()) throw ValueError("The OpenMDAO problem has no non-fixed design variables.");
  model.xlimits.resize(static_cast<Eigen::Index>(columns.lower.size()), 2);
  model.xlimits << to_vector(columns.lower), to_vector(columns.upper);
  if (!model.xlimits.unaryExpr(&is_usable_design_bound).all())
    throw ValueError("EGO requires finite design-variable bounds.");
  // Fixed entries are out of the box already, whatever the order of their
  // bounds; an active entry with its bounds swapped leaves nothing to sample.
  for (Eigen::Index k = 0; k < model.xlimits.rows(); ++k) {
    if (model.xlimits(k, 0) > model.xlimits(k, 1))
      throw ValueError("Design variable '" + model.active_labels[static_cast<std::size_t>(k)] +
                       "' has its lower bound " + format_g(model.xlimits(k, 0), 12) + " above its upper bound " +
                       format_g(model.xlimits(k, 1), 12) + ".");
  }
}

void set_internal_xlimits(const EgoOptimizer& optimizer, ProblemModel& model) {
  const Eigen::VectorXd a = optimizer.scale_internal_design(model.xlimits.col(0));
  const Eigen::VectorXd b = optimizer.scale_internal_design(model.xlimits.col(1));
  model.internal_xlimits.resize(a.size(), 2);
  model.internal_xlimits << a.cwiseMin(b), a.cwiseMax(b);
}

void refuse_indexed_constraints(const ProblemModel& model) {
  for (const VariableMeta& meta : model.constraints) {
    // Its bounds would cover the indexed entries only while every entry of
    // its value is read and judged.
    if (meta.has_indices)
      throw ValueError("Constraint '" + meta.name + "' is declared with indices; EGO needs every entry of a "
                       "constraint. Declare one constraint over the whole output instead, with per-entry lower and "
                       "upper arrays where its entries need different bounds.");
  }
}

// The number of entries of each value, read on every rank.
std::vector<Eigen::Index> agreed_sizes(AgreedReads& reads, DecisionChannel& decisions,
                                       const std::vector<std::string>& names) {
  std::vector<Eigen::Index> sizes;
  for (const std::string& name : names) sizes.push_back(reads.get_val(name).size());
  reads.agree(decisions);
  return sizes;
}

void parse_constraint_scalers(const std::vector<Eigen::Index>& sizes, ProblemModel& model) {
  for (std::size_t i = 0; i < model.constraints.size(); ++i)  // adder dropped
    model.constraint_scalers.push_back(metadata_scaling(model.constraints[i], sizes[i]).scaler.cwiseAbs());
}

void parse_nonlinear_terms(const std::vector<Eigen::Index>& sizes, ProblemModel& model) {
  for (std::size_t k = 0; k < model.nonlinear_constraints.size(); ++k) {
    const std::size_t position = model.nonlinear_constraints[k];
    const VariableMeta& meta = model.constraints[position];
    const Eigen::Index size = sizes[k];
    const ResponseBounds bounds = response_bounds(meta, size);
    for (Eigen::Index index = 0; index < size; ++index)
      model.nonlinear_terms.push_back(NonlinearTerm{meta.name, index, bounds.lower(index), bounds.upper(index),
                                                    model.constraint_scalers[position](index)});
  }
}

// Process 0's values on every process. A serial variable may hold other
// values on other processes (set with set_val on each, a random start drawn
// on each), which would give each process its own fixed entries; every
// process keeps process 0's, the ones the history records. A distributed
// variable is read whole, its processes' entries joined, alike everywhere.
std::vector<NdArray> values_of_rank_zero(DecisionChannel& decisions, const std::vector<NdArray>& values) {
  PayloadReader in(decisions.broadcast<std::string>([&] {
    PayloadWriter out;
    for (const NdArray& value : values) encode(out, value);
    return out.bytes();
  }));
  std::vector<NdArray> agreed(values.size());
  for (NdArray& value : agreed) decode(in, value);
  return agreed;
}

// The variable parsed with process 0's value. A value of another shape on
// this process is refused: its own faults first, as read here.
ParsedDesignVariable parse_start_value(const VariableMeta& meta, const NdArray& own, const NdArray& start,
                                       int rank) {
  if (own.shape != start.shape) {
    parse_design_variable(meta, own);
    throw ValueError("Design variable '" + meta.name + "' has a value of shape " + shape_text(own.shape) +
                     " on process " + std::to_string(rank) + " and of shape " + shape_text(start.shape) +
                     " on process 0.");
  }
  return parse_design_variable(meta, start);
}

}  // namespace

void EgoOptimizer::parse_problem() {
  model = ProblemModel{};  // a parse starts from nothing, also when repeated
  AgreedReads reads(problem);
  MetaList design_metas, objectives;
  reads.check([&] {
    design_metas = problem.design_vars();
    objectives = problem.objectives();
    model.constraints = problem.constraints();
  });
  reads.agree(decisions);
  join_distributed_metadata(
      {{"Design variable", &design_metas}, {"Objective", &objectives}, {"Constraint", &model.constraints}},
      decisions);
  reads.check([&] {
    parse_objective(objectives, model);
    for (const VariableMeta& meta : design_metas) refuse_discrete_variable(meta);  // before its value is read
    classify_constraints(model);
  });
  reads.agree(decisions);

  std::vector<NdArray> design_values;
  for (const VariableMeta& meta : design_metas) design_values.push_back(reads.get_val(meta.name));
  reads.agree(decisions);
  const std::vector<NdArray> start_values = values_of_rank_zero(decisions, design_values);

  CoordinateColumns columns;
  reads.check([&] {
    for (std::size_t i = 0; i < design_metas.size(); ++i)
      add_design_variable(parse_start_value(design_metas[i], design_values[i], start_values[i], comm.rank()), model,
                          columns);
    set_xlimits(columns, model);
    model.x_scaler = to_vector(columns.scaler);
    model.x_adder = to_vector(columns.adder);
    set_internal_xlimits(*this, model);
  });
  reads.agree(decisions);

  reads.check([&] {
    if (is_root())
      for (const std::string& message : columns.fixed_messages) print_info("WARNING: " + message);
    refuse_indexed_constraints(model);
  });
  reads.agree(decisions);
  std::vector<std::string> names;
  for (const VariableMeta& meta : model.constraints) names.push_back(meta.response());
  const std::vector<Eigen::Index> sizes = agreed_sizes(reads, decisions, names);
  reads.check([&] {
    parse_constraint_scalers(sizes, model);
    // Here, before any analysis: the bounds of the linear constraints are
    // otherwise read only after the baseline, and a NaN bound passes every
    // feasibility test.
    for (std::size_t i = 0; i < model.constraints.size(); ++i) check_constraint_bounds(model.constraints[i], sizes[i]);
  });
  reads.agree(decisions);

  names.clear();
  for (std::size_t position : model.nonlinear_constraints) names.push_back(model.constraints[position].response());
  const std::vector<Eigen::Index> nonlinear_sizes = agreed_sizes(reads, decisions, names);
  reads.check([&] { parse_nonlinear_terms(nonlinear_sizes, model); });
  reads.agree(decisions);
}

}  // namespace tarnwick::ego
