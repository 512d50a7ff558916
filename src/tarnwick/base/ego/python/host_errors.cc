#include "tarnwick/base/ego/python/host_errors.h"

#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego::python {

namespace {

// The exception object, kept alive for as long as a core error refers to it.
std::shared_ptr<void> keep(const py::object& exception) {
  return std::shared_ptr<void>(new py::object(exception), [](void* held) {
    py::gil_scoped_acquire gil;
    delete static_cast<py::object*>(held);
  });
}

template <class Kind>
[[noreturn]] void raise_kept(const std::string& text, const py::object& exception) {
  Kind error(text);
  error.set_host_original(keep(exception));
  throw error;
}

py::object& infill_selection_class() {
  static py::object* held = new py::object();  // never destroyed: outlives the interpreter's teardown
  return *held;
}

}  // namespace

void raise_core_error(py::error_already_set& error) {
  py::object exception = error.value();
  std::string text = py::str(exception);
  static py::object analysis_error = py::module_::import("openmdao.api").attr("AnalysisError");
  if (error.matches(analysis_error)) raise_kept<AnalysisError>(text, exception);
  if (error.matches(PyExc_FloatingPointError)) raise_kept<FloatingPointError>(text, exception);
  if (error.matches(PyExc_ValueError)) raise_kept<ValueError>(text, exception);
  if (error.matches(PyExc_TypeError)) raise_kept<TypeError>(text, exception);
  if (error.matches(PyExc_KeyError)) raise_kept<KeyError>(text, exception);
  if (error.matches(PyExc_IndexError)) raise_kept<IndexError>(text, exception);
  if (error.matches(PyExc_OSError)) raise_kept<OSError>(text, exception);
  if (error.matches(PyExc_Exception)) raise_kept<ForeignError>(text, exception);
  // KeyboardInterrupt, SystemExit and the like are no errors of the problem:
  // they cross the core as a stop request and leave it as they came.
  const std::string name = py::type::handle_of(exception).attr("__name__").cast<std::string>();
  throw HostInterrupt(name, keep(exception));
}

void register_error_translation(py::module_&, const py::object& infill_selection_error) {
  infill_selection_class() = infill_selection_error;
  py::register_exception_translator([](std::exception_ptr pointer) {
    auto restore = [](const std::shared_ptr<void>& original) {
      py::object exception = *static_cast<py::object*>(original.get());
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
    };
    try {
      std::rethrow_exception(pointer);
    } catch (const HostInterrupt& interrupt) {
      restore(interrupt.host_original());
    } catch (const Error& error) {
      if (const auto& original = error.host_original()) {
        restore(original);
        return;
      }
      const auto* os = dynamic_cast<const OSError*>(&error);
      if (os && os->error_number() != 0) {
        // OSError(errno, strerror, filename) is the errno's own subclass.
        py::object exception = py::reinterpret_borrow<py::object>(PyExc_OSError)(
            os->error_number(), os->strerror_text(), os->filename());
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
        return;
      }
      PyObject* kind = PyExc_RuntimeError;
      if (dynamic_cast<const InfillSelectionError*>(&error)) kind = infill_selection_class().ptr();
      else if (dynamic_cast<const ValueError*>(&error)) kind = PyExc_ValueError;
      else if (dynamic_cast<const TypeError*>(&error)) kind = PyExc_TypeError;
      else if (dynamic_cast<const KeyError*>(&error)) kind = PyExc_KeyError;
      else if (dynamic_cast<const IndexError*>(&error)) kind = PyExc_IndexError;
      else if (dynamic_cast<const OSError*>(&error)) kind = PyExc_OSError;
      else if (dynamic_cast<const FloatingPointError*>(&error)) kind = PyExc_FloatingPointError;
      else if (dynamic_cast<const AnalysisError*>(&error))
        kind = py::module_::import("openmdao.api").attr("AnalysisError").ptr();
      PyErr_SetString(kind, error.what());
    }
  });
}

}  // namespace tarnwick::ego::python
