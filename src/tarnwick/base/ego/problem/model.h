#pragma once
// The parsed problem: everything the optimizer knows about the OpenMDAO
// problem after construction. Identical on every rank, never changed after
// the parse. All bounds, templates and labels are physical (unscaled);
// driver scaling lives only in objective_scaler, x_scaler, x_adder,
// internal_xlimits and constraint_scalers.

#include <Eigen/Dense>
#include <string>
#include <vector>

#include "tarnwick/base/ego/problem/ndarray.h"
#include "tarnwick/base/ego/problem/problem_interface.h"

namespace tarnwick::ego {

using Mask = Eigen::Array<bool, Eigen::Dynamic, 1>;

// One design variable that keeps at least one active (non-fixed) entry.
struct DesignVarEntry {
  std::string name;
  Shape shape;                    ///< shape of the value read at construction
  Eigen::VectorXd template_values;///< every flat value at construction, fixed ones included
  Mask active;                    ///< true for each non-fixed flat entry
  Eigen::VectorXd lower;          ///< physical bounds over all flat entries
  Eigen::VectorXd upper;
  /// Distributed: OpenMDAO's set_val takes its whole value flat, each process
  /// keeping its own entries of it.
  bool distributed = false;

  Eigen::Index active_count() const { return active.count(); }
};

// One scalar entry of a nonlinear constraint; surrogate k models term k.
struct NonlinearTerm {
  std::string name;     ///< the constraint's name
  Eigen::Index index;   ///< flat index within the constraint's value
  double lower;         ///< response bounds of that entry, +-inf for an open side
  double upper;
  double scaler;        ///< absolute driver scaler of that entry
};

struct ProblemModel {
  MetaList constraints;                      ///< every constraint, in the model's order
  std::string objective_name;                ///< its key: the alias of an aliased objective
  std::string objective_aliased_output;      ///< the output an aliased objective is, else empty
  double objective_scaler = 1.0;             ///< > 0
  std::vector<std::size_t> linear_constraints;    ///< positions in constraints
  std::vector<std::size_t> nonlinear_constraints; ///< positions in constraints
  std::vector<DesignVarEntry> design_vars;
  /// The variables whose every entry is fixed: never read again, written
  /// with every design (the same on every process), and part of every
  /// history record, so that a restart sees their values.
  std::vector<DesignVarEntry> fixed_design_vars;
  std::vector<std::string> active_labels;    ///< one per active coordinate
  Eigen::MatrixXd xlimits;                   ///< n x 2: physical lower, upper; all finite
  Eigen::VectorXd x_scaler;                  ///< n driver scalers, finite, non-zero
  Eigen::VectorXd x_adder;                   ///< n driver adders, finite
  Eigen::MatrixXd internal_xlimits;          ///< n x 2 driver-scaled bounds, col 0 <= col 1
  std::vector<NonlinearTerm> nonlinear_terms;
  std::vector<Eigen::VectorXd> constraint_scalers; ///< |scaler| per entry, aligned with constraints

  Eigen::Index dimension() const { return xlimits.rows(); }
  Eigen::VectorXd design_ranges() const { return xlimits.col(1) - xlimits.col(0); }
  // Every design variable a history record holds: those with active entries,
  // in declaration order, then the wholly fixed ones.
  std::vector<DesignVarEntry> recorded_design_vars() const {
    std::vector<DesignVarEntry> recorded = design_vars;
    recorded.insert(recorded.end(), fixed_design_vars.begin(), fixed_design_vars.end());
    return recorded;
  }
  // The output the objective is read from: its own name unless aliased.
  const std::string& objective_response() const {
    return objective_aliased_output.empty() ? objective_name : objective_aliased_output;
  }
};

// The seven controls, converted, plus the derived post-check tolerance.
struct Controls {
  long long n_doe = 20;
  long long ego_n_iters = 20;
  long long seed = 0;
  long long n_multi_start = 20;
  double cstr_tol = 1.0e-3;
  double ei_tol = 1.0e-4;
  double ego_tol = 1.0e-3;

  double infill_postcheck_tol() const { return 10.0 * ei_tol; }
};

}  // namespace tarnwick::ego
