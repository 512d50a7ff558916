#pragma once
// Crossing errors between Python and the core, both ways.

#include <pybind11/pybind11.h>

#include <functional>

namespace tarnwick::ego::python {

namespace py = pybind11;

// Runs a call into Python, holding the interpreter lock, and turns a raised
// Python exception into the core error of its kind (AnalysisError,
// FloatingPointError, ValueError, TypeError, KeyError, IndexError, OSError,
// RuntimeError, else ForeignError), which keeps the Python exception so that
// it is re-raised unchanged when the error leaves the core, and the name of
// its class (an OSError also its errno value, strerror text and file names),
// so that another rank to which the error travels raises it again alike.
template <class Call>
decltype(auto) call_host(Call&& call);

[[noreturn]] void raise_core_error(py::error_already_set& error);

template <class Call>
decltype(auto) call_host(Call&& call) {
  // The core's native phases (NativePhase) run without the interpreter lock;
  // every call into Python takes it back for its own length.
  py::gil_scoped_acquire gil;
  try {
    return call();
  } catch (py::error_already_set& error) {
    raise_core_error(error);
  }
}

// Registers the translation of core errors into Python exceptions; the
// module's _InfillSelectionError class is given for that kind.
void register_error_translation(py::module_& module, const py::object& infill_selection_error);

}  // namespace tarnwick::ego::python
