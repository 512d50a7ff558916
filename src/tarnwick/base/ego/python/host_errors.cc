#include "tarnwick/base/ego/python/host_errors.h"

#include <pybind11/stl.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/python/convert.h"

namespace tarnwick::ego::python {

namespace {

// The exception object, kept alive for as long as a core error refers to it.
std::shared_ptr<void> keep(const py::object& exception) {
  return std::shared_ptr<void>(new py::object(exception), [](void* held) {
    py::gil_scoped_acquire gil;
    delete static_cast<py::object*>(held);
  });
}

// How Python's tracebacks name an exception's class: the bare name of a
// built-in, else module and qualified name.
std::string kind_name(py::handle type) {
  const std::string module = py::str(py::getattr(type, "__module__", py::str("")));
  const std::string name = py::str(py::getattr(type, "__qualname__", type.attr("__name__")));
  return module == "builtins" ? name : module + "." + name;
}

template <class Kind>
[[noreturn]] void raise_kept(Kind error, const py::object& exception) {
  error.set_host_original(keep(exception));
  error.set_host_kind(kind_name(py::type::handle_of(exception)));
  throw error;
}

std::optional<std::string> optional_text(const py::object& value) {
  if (value.is_none()) return std::nullopt;
  return str_to_text(value);
}

py::object optional_path(const std::optional<std::string>& path) {
  return path ? py::object(path_to_str(*path)) : py::object(py::none());
}

// An OSError keeps its errno value, strerror text and file names, so that
// the other ranks can raise it again as it was.
OSError os_error_of(const std::string& text, const py::object& exception) {
  const py::object number = exception.attr("errno");
  if (!py::isinstance<py::int_>(number)) return OSError(text);
  const long long value = number.cast<long long>();
  if (value == 0 || !std::in_range<int>(value)) return OSError(text);
  return OSError(text, static_cast<int>(value), optional_text(exception.attr("strerror")).value_or(""),
                 optional_text(exception.attr("filename")), optional_text(exception.attr("filename2")));
}

py::object& infill_selection_class() {
  static py::object* held = new py::object();  // never destroyed: outlives the interpreter's teardown
  return *held;
}

void set_python_error(const py::object& exception) {
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
}

// The built-in exception class of that name, or None.
py::object builtin_exception_class(const std::string& name) {
  if (name.empty() || name.find('.') != std::string::npos) return py::none();
  py::object kind = py::getattr(py::module_::import("builtins"), name.c_str(), py::none());
  if (!PyType_Check(kind.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(kind.ptr()),
                                                      reinterpret_cast<PyTypeObject*>(PyExc_Exception)))
    return py::none();
  return kind;
}

// Rank 0's Python exception, raised again on another rank from the name of
// its kind, its text and (an OSError) its errno value, strerror text and
// file names: a built-in kind as itself, with the same str(); any other kind
// (a class of the problem's own, which this rank cannot look up) as a
// RuntimeError whose text is "Kind: text".
py::object rebuilt_exception(const Error& error) {
  const std::string& name = error.host_kind();
  const std::string text = error.message();
  const py::object kind = builtin_exception_class(name);
  if (!kind.is_none()) {
    // The ways such an exception is made, most telling first; the first
    // whose str() is rank 0's text wins.
    std::vector<std::function<py::object()>> ways;
    const auto* os = dynamic_cast<const OSError*>(&error);
    if (os && os->error_number() != 0 && PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(kind.ptr()),
                                                          reinterpret_cast<PyTypeObject*>(PyExc_OSError))) {
      ways.emplace_back([&] {
        if (!os->filename() && !os->filename2()) return kind(os->error_number(), os->strerror_text());
        return kind(os->error_number(), text_to_str(os->strerror_text()), optional_path(os->filename()),
                    py::none(), optional_path(os->filename2()));
      });
    }
    ways.emplace_back([&] { return text.empty() ? kind() : kind(text_to_str(text)); });
    // KeyError's text is the repr() of its key.
    ways.emplace_back([&] { return kind(py::module_::import("ast").attr("literal_eval")(text_to_str(text))); });
    for (const auto& way : ways) {
      try {
        py::object exception = way();
        if (str_to_text(py::str(exception)) == text) return exception;
      } catch (py::error_already_set&) {
      }
    }
  }
  const std::string shown = name.rfind("__main__.", 0) == 0 ? name.substr(9) : name;
  return py::reinterpret_borrow<py::object>(PyExc_RuntimeError)(text_to_str(shown + ": " + text));
}

}  // namespace

void raise_core_error(py::error_already_set& error) {
  py::object exception = error.value();
  std::string text = str_to_text(py::str(exception));
  static py::object analysis_error = py::module_::import("openmdao.api").attr("AnalysisError");
  if (error.matches(analysis_error)) raise_kept(AnalysisError(text), exception);
  if (error.matches(PyExc_FloatingPointError)) raise_kept(FloatingPointError(text), exception);
  if (error.matches(PyExc_ValueError)) raise_kept(ValueError(text), exception);
  if (error.matches(PyExc_TypeError)) raise_kept(TypeError(text), exception);
  if (error.matches(PyExc_KeyError)) raise_kept(KeyError(text), exception);
  if (error.matches(PyExc_IndexError)) raise_kept(IndexError(text), exception);
  if (error.matches(PyExc_OSError)) raise_kept(os_error_of(text, exception), exception);
  if (error.matches(PyExc_Exception)) raise_kept(ForeignError(text), exception);
  // KeyboardInterrupt, SystemExit and the like are no errors of the problem:
  // they cross the core as a stop request and leave it as they came.
  const std::string name = py::type::handle_of(exception).attr("__name__").cast<std::string>();
  throw HostInterrupt(name, keep(exception));
}

void register_error_translation(py::module_&, const py::object& infill_selection_error) {
  infill_selection_class() = infill_selection_error;
  py::register_exception_translator([](std::exception_ptr pointer) {
    try {
      std::rethrow_exception(pointer);
    } catch (const HostInterrupt& interrupt) {
      set_python_error(*static_cast<py::object*>(interrupt.host_original().get()));
    } catch (const Error& error) {
      if (const auto& original = error.host_original()) {
        set_python_error(*static_cast<py::object*>(original.get()));
        return;
      }
      // Another rank's Python exception; OpenMDAO's AnalysisError keeps the
      // core's own way below.
      if (!error.host_kind().empty() && !dynamic_cast<const AnalysisError*>(&error)) {
        set_python_error(rebuilt_exception(error));
        return;
      }
      const auto* os = dynamic_cast<const OSError*>(&error);
      if (os && os->error_number() != 0) {
        // OSError(errno, strerror, filename) is the errno's own subclass.
        py::object exception = py::reinterpret_borrow<py::object>(PyExc_OSError)(
            os->error_number(), text_to_str(os->strerror_text()), optional_path(os->filename()));
        set_python_error(exception);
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
      PyErr_SetObject(kind, text_to_str(error.what()).ptr());
    }
  });
}

}  // namespace tarnwick::ego::python
