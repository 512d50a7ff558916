// Evaluation and sample history of ego_optimizer: the collective analysis,
// feasibility, recording, backtracking and the history ledger.

#include <pybind11/stl.h>

#include "tarnwick/base/ego/evaluation/history_value.h"
#include "tarnwick/base/ego/python/convert.h"
#include "tarnwick/base/ego/python/py_optimizer.h"

namespace tarnwick::ego::python {

using namespace pybind11::literals;

namespace {

// Turns an optional vector into a NumPy array, or into None when it holds no value, so a missing
// result reaches Python as None rather than as an empty array.
py::object optional_vector(const std::optional<Eigen::VectorXd>& value) {
  return value ? py::object(to_numpy(*value)) : py::object(py::none());
}

// Converts any Python object with str(), so labels and sample sources may be given as non-string
// objects and are formatted as Python would format them.
std::string text_of(const py::object& value) { return py::str(value); }

}  // namespace

// Registers the evaluation, feasibility, recording, backtracking and history-ledger methods on the
// optimizer class. Each lambda converts its Python arguments, calls the wrapped optimizer through
// self.get(), and converts the result back into Python objects.
void bind_evaluation(OptimizerClass& cls) {
  cls.def(
      "_evaluate_collective",
      [](PyOptimizer& self, py::object x, py::object label) {
        // The label goes through str() before the call. The third argument is always passed as an
        // empty string here. from_evaluation converts the outcome, which the docstring says is
        // None on every rank but rank 0 and after an invalid analysis.
        return from_evaluation(self.get().evaluate_collective(to_vector(x), text_of(label), ""));
      },
      "x"_a, "label"_a,
      "Analyse one design on every rank and agree on its outcome.\n\n"
      "Parameters\n----------\nx : array_like\n    Active design, the same on every rank.\nlabel : str\n"
      "    Analysis label printed by rank 0.\n\nReturns\n-------\ntuple or None\n    (objective, "
      "{constraint: values}) on rank 0 after a valid analysis; None otherwise and on every other rank.\n\n"
      "Notes\n-----\nCollective: run_model, an agreement on a failed run, the reads of every response and an "
      "agreement on unreadable or non-finite values.");
  cls.def(
      "_is_evaluation_feasible",
      [](PyOptimizer& self, py::object x, py::object evaluation) {
        // to_evaluation yields an empty optional for None.
        auto pair = to_evaluation(evaluation);
        // A None evaluation raises the TypeError message that Python itself gives when None is
        // indexed, so callers see the same failure they would get from indexing it directly.
        if (!pair) throw py::type_error("'NoneType' object is not subscriptable");
        return self.get().is_evaluation_feasible(to_vector(x), *pair);
      },
      "x"_a, "evaluation"_a,
      "Whether an evaluated design satisfies every constraint within cstr_tol.\n\n"
      "Parameters\n----------\nx : array_like\nevaluation : tuple\n\nReturns\n-------\nbool\n\nNotes\n-----\n"
      "Linear rows are judged by the affine model at x, nonlinear entries by their actual values.");
  cls.def(
      "_record_evaluation",
      [](PyOptimizer& self, py::object x, py::object evaluation, py::object sample_source, py::object save_history) {
        // Unlike the feasibility check, a None evaluation is passed on as an empty optional, which
        // stands for a failed analysis. py::bool_ converts save_history by truthiness, so any
        // truthy object enables saving.
        return self.get().record_evaluation(to_vector(x), to_evaluation(evaluation), text_of(sample_source),
                                            py::bool_(save_history));
      },
      "x"_a, "evaluation"_a, "sample_source"_a = "unknown", "save_history"_a = true,
      "Record one analysed design in the sample histories and the ledger (rank 0).\n\n"
      "Parameters\n----------\nx : array_like\nevaluation : tuple or None\n    None for a failed analysis.\n"
      "sample_source : str\nsave_history : bool\n\nReturns\n-------\nbool\n    The actual feasibility; "
      "False for a failed analysis.");
  cls.def(
      "_record_failed_design",
      [](PyOptimizer& self, py::object x, py::object sample_source, py::object save_history) {
        // save_history is also taken by truthiness. The design is converted once and handed on
        // together with the str() of the sample source.
        self.get().record_failed_design(to_vector(x), text_of(sample_source), py::bool_(save_history));
      },
      "x"_a, "sample_source"_a = "unknown", "save_history"_a = true,
      "Remember a failed design once and add a \"failed\" ledger record (rank 0).\n\n"
      "Parameters\n----------\nx : array_like\nsample_source : str\nsave_history : bool\n\nReturns\n-------\nNone");
  cls.def(
      "_is_known_point",
      [](PyOptimizer& self, py::object point) { return self.get().is_known_point(to_vector(point)); },
      "point"_a,
      "Whether a design lies within 1e-10 (normalized) of a successful or failed sample.\n\n"
      "Parameters\n----------\npoint : array_like\n\nReturns\n-------\nbool");
  cls.def(
      "_evaluate_infill_with_backtracking",
      [](PyOptimizer& self, py::object x_infill, py::object label) {
        // The returned design can differ from x_infill when a backtracking retry replaced the
        // failed infill, so callers should use this design and not their own input.
        auto [design, evaluation] = self.get().evaluate_infill_with_backtracking(to_vector(x_infill), text_of(label));
        // The evaluation slot holds whatever from_evaluation produces for an empty or failed
        // result, so the tuple always has two entries.
        return py::make_tuple(to_numpy(design), from_evaluation(evaluation));
      },
      "x_infill"_a, "label"_a,
      "Analyse an infill design; after a failure retry up to five designs halfway toward the closest "
      "successful, linearly feasible sample.\n\n"
      "Parameters\n----------\nx_infill : array_like\nlabel : str\n\nReturns\n-------\ntuple\n    (design, "
      "evaluation or None); the evaluation only on rank 0.\n\nNotes\n-----\nCollective; every decision is "
      "rank 0's and reaches the other ranks by broadcast.");
  cls.def(
      "_closest_successful_backtracking_anchor",
      [](PyOptimizer& self, py::object failed_x) {
        // The anchor is optional, so a failed design with no qualifying successful sample returns
        // None.
        return optional_vector(self.get().closest_successful_backtracking_anchor(to_vector(failed_x)));
      },
      "failed_x"_a,
      "The successful, linearly feasible sample closest to a failed design (rank 0).\n\n"
      "Parameters\n----------\nfailed_x : array_like\n\nReturns\n-------\nndarray or None");

  // Static, so no optimizer instance is needed. to_ndarray accepts a scalar or any array-like, and
  // from_json turns the encoded JSON value back into a Python float or nested lists.
  cls.def_static(
      "_serialize_history_value", [](py::object value) { return from_json(serialize_history_value(to_ndarray(value))); },
      "value"_a,
      "Encode a value for the history file: a number for one element, nested lists otherwise.\n\n"
      "Parameters\n----------\nvalue : scalar or array_like\n\nReturns\n-------\nfloat or list");
  cls.def(
      "_read_history_records",
      [](PyOptimizer& self) {
        // Each record is converted from its JSON form into plain Python objects, so the result is
        // an ordinary list of dicts, lists and numbers.
        py::list out;
        for (const auto& record : self.get().read_history_records()) out.append(from_json(record));
        return out;
      },
      "The records of an existing history file, or an empty list.\n\n"
      "Parameters\n----------\nNone\n\nReturns\n-------\nlist");
  cls.def(
      "_write_history_file", [](PyOptimizer& self) { self.get().write_history_file(); },
      "Replace the history file with the whole ledger.\n\n"
      "Parameters\n----------\nNone\n\nReturns\n-------\nNone\n\nNotes\n-----\nThe file is written to a "
      "temporary file in the same directory and renamed over the old one.");
  cls.def(
      "_append_history_record",
      [](PyOptimizer& self, py::object x, py::object evaluation, py::object sample_source, py::object feasible) {
        // feasible is converted by truthiness, so the documented None becomes False. The
        // evaluation may be None for a failed analysis.
        self.get().append_history_record(to_vector(x), to_evaluation(evaluation), text_of(sample_source),
                                         py::bool_(feasible));
      },
      "x"_a, "evaluation"_a, "sample_source"_a, "feasible"_a,
      "Append one ledger record and rewrite the history file (rank 0).\n\n"
      "Parameters\n----------\nx : array_like\nevaluation : tuple or None\nsample_source : str\n"
      "feasible : bool or None\n\nReturns\n-------\nNone");
  cls.def(
      "_load_saved_doe_history",
      [](PyOptimizer& self) {
        // records is optional: an empty optional means the saved DOE cannot be reused, and message
        // carries the explanation.
        auto [records, message] = self.get().load_saved_doe_history();
        // None is kept when the file's DOE is not reusable, so Python can tell "not reusable"
        // apart from a reusable list.
        py::object saved = py::none();
        if (records) {
          py::list list;
          // Every saved record is converted from JSON, in file order.
          for (const auto& record : *records) list.append(from_json(record));
          saved = list;
        }
        // The message is always returned, whether or not records were found.
        return py::make_tuple(saved, text_to_str(message));
      },
      "Whether the history file's saved initial samples can replace a new initial DOE.\n\n"
      "Parameters\n----------\nNone\n\nReturns\n-------\ntuple\n    (records or None, message).\n\nNotes\n-----\n"
      "The file is judged as it was before the current run's first record: only the last initial DOE in it, "
      "when it holds exactly n_doe designs, every one analysed successfully.");
}

}  // namespace tarnwick::ego::python
