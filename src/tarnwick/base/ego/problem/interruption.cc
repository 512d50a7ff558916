/*
 * Keeps one process-wide interrupt check in a function-local static; installing replaces it, and
 * running it does nothing while it is empty.
 */
#include "tarnwick/base/ego/problem/interruption.h"

#include <utility>

namespace tarnwick::ego {

namespace {

InterruptCheck& installed_check() {
  static InterruptCheck check;
  return check;
}

}  // namespace

void set_interrupt_check(InterruptCheck check) { installed_check() = std::move(check); }

void check_for_interrupt() {
  if (const InterruptCheck& check = installed_check()) check();
}

}  // namespace tarnwick::ego
