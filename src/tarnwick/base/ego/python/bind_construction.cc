// Construction of ego_optimizer and the attributes of its state.

#include <pybind11/stl.h>

#include <chrono>

#include "tarnwick/base/ego/evaluation/agreed_controls.h"
#include "tarnwick/base/ego/python/bound_call.h"
#include "tarnwick/base/ego/python/convert.h"
#include "tarnwick/base/ego/python/host_errors.h"
#include "tarnwick/base/ego/python/py_optimizer.h"

namespace tarnwick::ego::python {

using namespace pybind11::literals;

namespace {

// The interpreter's own int() and float(), so that 2.9 becomes 2, "20"
// becomes 20 and "2.5" fails in the conversion itself, before any check.
Controls convert_controls(const py::object& n_doe, const py::object& ego_n_iters, const py::object& seed,
                          const py::object& n_multi_start, const py::object& cstr_tol, const py::object& ei_tol,
                          const py::object& ego_tol) {
  // Python's float() is fetched so that strings and objects with __float__ convert as Python
  // converts them; a refusal propagates as the Python exception it raised.
  py::object to_float = py::module_::import("builtins").attr("float");
  Controls controls;
  // The four integer controls share one handler. A builtin_exception from to_int64 is turned back
  // into the current Python error and rethrown as error_already_set, so every conversion failure
  // leaves this function in the same form.
  try {
    controls.n_doe = to_int64(n_doe, "n_doe");
    controls.ego_n_iters = to_int64(ego_n_iters, "ego_n_iters");
    controls.seed = to_int64(seed, "seed");
    controls.n_multi_start = to_int64(n_multi_start, "n_multi_start");
  } catch (const py::builtin_exception& error) {
    error.set_error();  // as the Python exception, which call_host passes into the core
    throw py::error_already_set();
  }
  // Conversion happens here without any range check; the ranges described in the property
  // documents are enforced elsewhere.
  controls.cstr_tol = to_float(cstr_tol).cast<double>();
  controls.ei_tol = to_float(ei_tol).cast<double>();
  controls.ego_tol = to_float(ego_tol).cast<double>();
  return controls;
}

std::unique_ptr<PyOptimizer> construct(py::object prob, py::object n_doe, py::object ego_n_iters, py::object seed,
                                       py::object n_multi_start, py::object cstr_tol, py::object ei_tol,
                                       py::object ego_tol) {
  // Anything else would fail later on a missing attribute, far from the cause.
  if (!py::isinstance(prob, py::module_::import("openmdao.api").attr("Problem")))
    throw py::type_error("ego_optimizer() argument 'prob' must be an OpenMDAO Problem (openmdao.api.Problem), "
                         "not '" + std::string(py::str(py::type::handle_of(prob).attr("__name__"))) + "'");
  // prob and comm are stored first, then the host wrappers are built from them; core is
  // constructed from the wrappers and the console, so they must exist before it and be kept in the
  // same object.
  auto self = std::make_unique<PyOptimizer>();
  self->prob = prob;
  // COMM_WORLD is taken whatever communicator the problem uses; refuse_foreign_communicator below
  // compares the two.
  self->comm = py::module_::import("mpi4py.MPI").attr("COMM_WORLD");
  self->host_problem = std::make_unique<HostProblem>(prob);
  self->host_comm = std::make_unique<HostCommunicator>(self->comm);
  // Before the problem's collective reads, so that a control refused on one
  // process only is refused on all.
  const Controls controls = agree_on_controls(*self->host_comm, [&] {
    return call_host(
        [&] { return convert_controls(n_doe, ego_n_iters, seed, n_multi_start, cstr_tol, ei_tol, ego_tol); });
  });
  // This check runs after the controls are agreed, so any control refusal surfaces before a
  // communicator refusal.
  refuse_foreign_communicator(prob, *self->host_comm);
  self->core = std::make_unique<EgoOptimizer>(*self->host_problem, *self->host_comm, self->console, controls);
  return self;
}

// The constructor's parameters, bound from *args and **kwargs so that a
// wrong call fails as a Python function's call would.
MethodSignature constructor_signature() {
  // Each entry's order matches construct's parameters and the a[0]..a[7] indexing below; prob has
  // no default, so omitting it fails in bind_call.
  return {"ego_optimizer.__init__",
          {{"prob", std::nullopt},
           {"n_doe", py::int_(20)},
           {"ego_n_iters", py::int_(20)},
           {"seed", py::int_(0)},
           {"n_multi_start", py::int_(20)},
           {"cstr_tol", py::float_(1.0e-3)},
           {"ei_tol", py::float_(1.0e-4)},
           {"ego_tol", py::float_(1.0e-3)}}};
}

std::unique_ptr<PyOptimizer> construct_from_call(const py::args& args, const py::kwargs& kwargs) {
  // bind_call returns one object per signature entry, in signature order, filling in the listed
  // defaults.
  const std::vector<py::object> a = bind_call(constructor_signature(), args, kwargs);
  return construct(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
}

// None or a number of seconds (anything float() takes but a string).
std::optional<double> start_seconds(const py::object& seconds) {
  // None yields nullopt, which the setter passes on to clear the start time.
  if (seconds.is_none()) return std::nullopt;
  // PyFloat_AsDouble returns -1.0 with an error set on failure; because -1.0 is also a valid
  // value, both conditions are tested before the error is replaced by a TypeError.
  const double value = PyFloat_AsDouble(seconds.ptr());
  if (value == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    throw py::type_error("timing_start_time must be a number of seconds or None, not " +
                         std::string(py::str(py::type::handle_of(seconds).attr("__name__"))));
  }
  return value;
}

// Each stored vector becomes its own NumPy array in a new list on every access.
py::list vectors(const std::vector<Eigen::VectorXd>& values) {
  py::list out;
  for (const auto& value : values) out.append(to_numpy(value));
  return out;
}

}  // namespace

void bind_construction(OptimizerClass& cls) {
  {
    // The signature line is written here, as pybind11 would write it for
    // the parameters themselves.
    const std::string self_type = py::str(cls.attr("__module__")).cast<std::string>() + "." +
                                  py::str(cls.attr("__qualname__")).cast<std::string>();
    // Static, so the text is built only on the first call; the pointer handed to pybind11
    // therefore stays valid, and the self_type of that first class is the one used.
    static const std::string doc =
        signature_line(constructor_signature(), self_type) +
        "\n\nConvert and validate the controls, parse the problem and, on rank 0, load the history file.\n\n"
        "Parameters\n----------\nprob : openmdao.api.Problem\nn_doe, ego_n_iters, seed, n_multi_start : int\n"
        "cstr_tol, ei_tol, ego_tol : float\n    See the class documentation.\n\nReturns\n-------\nNone\n\n"
        "Raises\n------\nTypeError\n    For an unknown keyword, an argument given twice, too many arguments or "
        "no prob, worded as Python words them; for a prob that is no openmdao.api.Problem; for a control that "
        "int() or float() refuses by its type.\n"
        "ValueError\n    For a control that int() or float() cannot convert or that is out of range, and for a "
        "problem the optimizer cannot work with (not exactly one objective, an objective of more than one entry, "
        "infinite design-variable bounds, design variables or constraints declared with indices, discrete design "
        "variables, declarations that differ between processes, a communicator other than MPI.COMM_WORLD, ...).\n"
        "RuntimeError\n    For a problem whose setup() has not been called.\n\n"
        "Notes\n-----\nEvery MPI process must construct its optimizer: the parsing reads current values "
        "collectively. Every process runs with process 0's controls; a control refused on any process is refused "
        "on every process.";
    // Scoped to this block, the options stop pybind11 from prepending its own (*args, **kwargs)
    // signature, so the handwritten signature line stands first.
    py::options options;
    options.disable_function_signatures();
    // Arguments reach construct_from_call as *args and **kwargs and are bound there.
    cls.def(py::init(&construct_from_call), doc.c_str());
  }

  // prob and comm return the objects stored at construction.
  cls.def_readonly("prob", &PyOptimizer::prob);
  cls.def_readonly("comm", &PyOptimizer::comm);
  // Each control property reads the agreed controls through self.get(), so it reports the values
  // every process runs with.
  cls.def_property_readonly(
      "n_doe", [](PyOptimizer& self) { return self.get().controls.n_doe; },
      "Number of designs of the initial design of experiments, analysed after the baseline.\n\nint, at least 2.");
  cls.def_property_readonly(
      "ego_n_iters", [](PyOptimizer& self) { return self.get().controls.ego_n_iters; },
      "Most infill iterations after the initial design of experiments.\n\nint, at least 0.");
  cls.def_property_readonly(
      "seed", [](PyOptimizer& self) { return self.get().controls.seed; },
      "Seed of the initial design of experiments and of the start designs of every infill search.\n\nint.");
  cls.def_property_readonly(
      "n_multi_start", [](PyOptimizer& self) { return self.get().controls.n_multi_start; },
      "Number of SLSQP starts of an infill search (2, 4, 8, then 16 times as many when a search finds "
      "nothing).\n\nint, at least 2.");
  cls.def_property_readonly(
      "cstr_tol", [](PyOptimizer& self) { return self.get().controls.cstr_tol; },
      "Feasibility tolerance of analysed samples, relative to each bound.\n\nfloat, positive and finite: a "
      "bound is met within cstr_tol * max(|bound|, 1).");
  cls.def_property_readonly(
      "ei_tol", [](PyOptimizer& self) { return self.get().controls.ei_tol; },
      "Stop tolerance of SLSQP on the expected improvement.\n\nfloat, positive and finite; ten times it is the "
      "tolerance of predicted feasibility of infill candidates (infill_postcheck_tol).");
  cls.def_property_readonly(
      "ego_tol", [](PyOptimizer& self) { return self.get().controls.ego_tol; },
      "Relative expected improvement below which an iteration counts as low.\n\nfloat, at least 0: three "
      "confirmed low iterations in a row end the run; 0 switches that stop off.");
  // This property has no document; ei_tol's document gives its value as ten times ei_tol.
  cls.def_property_readonly("infill_postcheck_tol",
                            [](PyOptimizer& self) { return self.get().controls.infill_postcheck_tol(); });

  // Sample state (rank 0).
  cls.def_property_readonly("x_data", [](PyOptimizer& self) { return vectors(self.get().samples.x_data); });
  cls.def_property_readonly("failed_x_data",
                            [](PyOptimizer& self) { return vectors(self.get().samples.failed_x_data); });
  cls.def_property_readonly("objective_data",
                            [](PyOptimizer& self) { return py::cast(self.get().samples.objective_data); });
  cls.def_property_readonly("constraint_data",
                            [](PyOptimizer& self) { return vectors(self.get().samples.constraint_data); });
  cls.def_property_readonly("feasible_data",
                            [](PyOptimizer& self) { return py::cast(self.get().samples.feasible_data); });
  cls.def_property_readonly("evaluation_count", [](PyOptimizer& self) { return self.get().evaluation_count; });
  // The getter returns None until the timer has started; the setter takes None or any number that
  // start_seconds accepts.
  cls.def_property(
      "timing_start_time",
      [](PyOptimizer& self) -> py::object {
        if (!self.get().timer.started()) return py::none();
        return py::float_(self.get().timer.start_seconds());
      },
      [](PyOptimizer& self, py::object seconds) { self.get().timer.set_start_seconds(start_seconds(seconds)); });
  cls.def_property_readonly(
      "history_file", [](PyOptimizer& self) { return path_to_str(self.get().ledger.history_file); },
      "Absolute path of the history file, ego_history.json in the working directory of the construction.\n\n"
      "str, as os.fsdecode gives a file name. Rank 0 rewrites it after every recorded sample; where it is a "
      "symbolic link, the file it leads to when a run starts is written for the whole run (and locked, through a "
      "\".lock\" file beside it) and the link stays.");
  // Each ledger record is converted back into Python objects with from_json, in ledger order.
  cls.def_property_readonly("history_records", [](PyOptimizer& self) {
    py::list out;
    for (const auto& record : self.get().ledger.records) out.append(from_json(record));
    return out;
  });

  // A static method with its own HostConsole, so it can print without an optimizer; flush is taken
  // by truth value through py::bool_.
  cls.def_static(
      "_print_info",
      [](py::object message, py::object flush) {
        HostConsole console;
        print_info(console, std::string(py::str(message)), py::bool_(flush));
      },
      "message"_a, "flush"_a = false,
      "Print one console line: \"EGO:INFO \" followed by the message.\n\n"
      "Parameters\n----------\nmessage : object\n    Printed in its str() form.\nflush : bool\n"
      "    Flush standard output after the line.\n\nReturns\n-------\nNone");
  // Delegates to the core's phase timer.
  cls.def(
      "_elapsed_phase_time", [](PyOptimizer& self) { return self.get().elapsed_phase_time(); },
      "Seconds since the start of the current phase of the run.\n\n"
      "Parameters\n----------\nNone\n\nReturns\n-------\nfloat");
}

}  // namespace tarnwick::ego::python
