#pragma once
// Stop requests during the core's own computations.
//
// A stop request of the host (Ctrl-C in Python) reaches the core as a
// HostInterrupt from its next call into the host. Kriging training, the
// sampler and the infill search make no such call for seconds at a time, so
// their loops call check_for_interrupt() every so often instead; the host
// installs how a pending request is found and raised. Without an installed
// check it does nothing (the core used alone, the C++ tests).

#include <functional>

namespace tarnwick::ego {

// Raises HostInterrupt (or the host's own error) when the host holds a
// pending stop request; returns otherwise. It is called often, from inner
// loops: a check that is costly keeps its own pace.
using InterruptCheck = std::function<void()>;

// Installs check for the whole process (an empty one removes it). Install it
// before any computation starts: the check is read without a lock.
void set_interrupt_check(InterruptCheck check);

// Runs the installed check.
void check_for_interrupt();

}  // namespace tarnwick::ego
