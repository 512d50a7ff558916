#pragma once
// Python during the core's long native computations: a pending Ctrl-C is
// found by their interrupt checks, and other Python threads run while they
// compute (see problem/native_phase.h).

namespace tarnwick::ego::python {

void install_native_phase_hooks();

}  // namespace tarnwick::ego::python
