#include "tarnwick/base/ego/python/native_hooks.h"

#include <pybind11/pybind11.h>

#include <chrono>

#include "tarnwick/base/ego/problem/native_phase.h"
#include "tarnwick/base/ego/python/host_errors.h"

namespace tarnwick::ego::python {

namespace {

// Taking the interpreter lock may wait for another Python thread, so the
// signal handlers run at most this often; a Ctrl-C still ends a computation
// well within a second.
constexpr std::chrono::milliseconds kSignalCheckInterval{50};

// Runs the interpreter's signal handlers (only the main thread runs any):
// the KeyboardInterrupt that Python's Ctrl-C handler raises leaves the core
// as a HostInterrupt, as it would from any call into Python.
void check_signals() {
  thread_local std::chrono::steady_clock::time_point next_check{};
  const auto now = std::chrono::steady_clock::now();
  if (now < next_check) return;
  next_check = now + kSignalCheckInterval;
  call_host([] {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  });
}

std::function<void()> release_interpreter() {
  if (PyGILState_Check() == 0) return {};  // not held by this thread: nothing to let go of
  PyThreadState* state = PyEval_SaveThread();
  return [state] { PyEval_RestoreThread(state); };
}

}  // namespace

void install_native_phase_hooks() {
  set_interrupt_check(check_signals);
  set_host_release(release_interpreter);
}

}  // namespace tarnwick::ego::python
