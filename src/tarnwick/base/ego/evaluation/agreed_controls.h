#pragma once
// One set of controls on every rank, agreed before the problem is touched.
//
// Each rank converts and validates the controls it was given. Every rank
// then runs with rank 0's controls, as it runs from rank 0's start design:
// a rank with other controls would otherwise take another number of
// iterations and leave the others waiting. A control refused on any rank is
// refused on every rank: where rank 0 refuses, its error (rank 0 re-raises
// it unchanged, so that on one process it propagates as it came); else the
// error of the lowest rank that refuses, of its kind, its text followed by
// " (on process N)".
//
// Collective: one gather and one broadcast on every rank, whatever the
// outcome.

#include <functional>

#include "tarnwick/base/ego/evaluation/communicator.h"
#include "tarnwick/base/ego/problem/model.h"

namespace tarnwick::ego {

// read_controls converts this rank's controls; its errors count as a refusal
// (a stop request passes through). Returns rank 0's controls on every rank.
Controls agree_on_controls(Communicator& comm, const std::function<Controls()>& read_controls);

}  // namespace tarnwick::ego
