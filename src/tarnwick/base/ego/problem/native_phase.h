#pragma once
// The host during the core's long computations of its own (Kriging
// training, the sampler, the infill search), which make no call into the
// host for seconds at a time.
//
// - Stop requests. A stop request of the host (Ctrl-C in Python) reaches the
//   core as a HostInterrupt from its next call into the host; these
//   computations call check_for_interrupt() every so often instead, and the
//   host installs how a pending request is found and raised.
// - The host's other threads. A NativePhase object lets go of the host's
//   lock (Python's interpreter lock) for its lifetime, so that they run
//   meanwhile. Only work that touches no host object and no state the host
//   can read runs inside one; calls into the host from inside take the lock
//   back themselves.
//
// Without installed hooks both do nothing (the core used alone, the C++
// tests). Install them before any computation starts: they are read without
// a lock.

#include <functional>

namespace tarnwick::ego {

// Raises HostInterrupt (or the host's own error) when the host holds a
// pending stop request; returns otherwise. It is called often, from inner
// loops: a check that is costly keeps its own pace.
using InterruptCheck = std::function<void()>;

// Lets go of the host's lock when this thread holds it; returns the call that
// takes it back (empty when there was nothing to let go of).
using HostRelease = std::function<std::function<void()>()>;

// Install for the whole process; an empty hook removes one.
void set_interrupt_check(InterruptCheck check);
void set_host_release(HostRelease release);

// Runs the installed check.
void check_for_interrupt();

class NativePhase {
 public:
  NativePhase();
  ~NativePhase();
  NativePhase(const NativePhase&) = delete;
  NativePhase& operator=(const NativePhase&) = delete;

 private:
  std::function<void()> take_back_;
};

}  // namespace tarnwick::ego
