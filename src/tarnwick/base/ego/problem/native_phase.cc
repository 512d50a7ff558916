/*
 * Holds both process-wide hooks in function-local statics. A NativePhase runs the release hook
 * when built and keeps the returned take-back call, which its destructor runs, so the host's lock
 * returns when it leaves scope.
 */
#include "tarnwick/base/ego/problem/native_phase.h"

#include <utility>

namespace tarnwick::ego {

namespace {

InterruptCheck& installed_check() {
  static InterruptCheck check;
  return check;
}

HostRelease& installed_release() {
  static HostRelease release;
  return release;
}

}  // namespace

void set_interrupt_check(InterruptCheck check) { installed_check() = std::move(check); }
void set_host_release(HostRelease release) { installed_release() = std::move(release); }

void check_for_interrupt() {
  if (const InterruptCheck& check = installed_check()) check();
}

NativePhase::NativePhase() {
  if (const HostRelease& release = installed_release()) take_back_ = release();
}

NativePhase::~NativePhase() {
  if (take_back_) take_back_();
}

}  // namespace tarnwick::ego
