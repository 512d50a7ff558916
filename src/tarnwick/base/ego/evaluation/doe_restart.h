#pragma once
// Whether the initial samples saved in the history file can stand in for a
// new initial DOE. Reads the file itself, independently of the in-memory
// ledger, prints nothing and never raises for a defect of the file: every
// defect becomes "no records" and a message saying why.

#include <Eigen/Dense>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/ego/problem/model.h"

namespace tarnwick::ego {

// What the current run needs of a saved initial sample.
struct RestartExpectation {
  long long n_doe = 0;
  Eigen::Index dimension = 0;       ///< active design coordinates
  std::string objective_name;
  /// every constraint: name and number of entries
  std::vector<std::pair<std::string, Eigen::Index>> constraints;
  /// the design variables a record holds (ProblemModel::recorded_design_vars)
  std::vector<DesignVarEntry> design_vars;
};

// The saved DOE records (absent when they cannot be reused) and why.
using SavedDoe = std::pair<std::optional<std::vector<nlohmann::json>>, std::string>;

// The file's content judged for the current run. The top-level n_doe and
// active_design_dimension are those of the run that wrote the file last, so
// the content judged must be the file as it was before the current run's
// first record.
//
// A run's records follow its own baseline record: the "doe" records between
// one baseline record and the next (or the file's start or end) are the
// initial DOE of one run. Only the file's last DOE can be reused, and only
// when it is whole: exactly n_doe records, every one "success". DOE records
// of different runs are never gathered into one, and an earlier DOE is not
// reused when the last one is not whole: the top-level n_doe speaks for the
// last writer only, and an earlier run may have been stopped part-way
// through a larger design.
//
// On success: those n_doe records, in file order, each with
//   design_vector  an array of `dimension` finite numbers,
//   objective      an object whose objective_name member is a finite number,
//   constraints    an object naming every expected constraint, each with a
//                  finite number (one entry) or arrays of finite numbers,
//                  nested to any depth, holding as many numbers as the
//                  constraint has entries; further members pass,
//   design_variables  exactly what the current problem records for that
//                  design_vector: the same variables by name, in the same
//                  shapes, fixed entries at their current values, and the
//                  active entries, in the current declaration order, equal
//                  to design_vector. A design_vector is never read against
//                  another layout of the design variables.
// history_file only names the file in the message.
SavedDoe judge_saved_doe(nlohmann::json document, const std::string& history_file,
                         const RestartExpectation& expected);

// The file at history_file read and judged as it is now; read from
// read_from instead where it is given (the messages still name
// history_file).
SavedDoe load_saved_doe(const std::string& history_file, const RestartExpectation& expected,
                        const std::string& read_from = "");

// Python's int() of a top-level count as the file stores it: integers as
// they are, other numbers truncated toward zero, booleans as 0 and 1, texts
// holding a decimal integer. Nothing for null, arrays, objects, non-finite
// numbers and other texts.
std::optional<long long> saved_count(const nlohmann::json& value);

}  // namespace tarnwick::ego
