#pragma once
// The metadata of a distributed variable, objective or constraint as a whole.
//
// OpenMDAO has each process declare a distributed variable's per-entry
// bounds, scalers and adders for the entries that process holds: its
// metadata list "size" entries of "global_size" in all, and "lower",
// "upper", "equals", "total_scaler" and "total_adder" for those entries only
// (or one value for all of them). join_distributed_metadata() gives every
// process the whole variable's metadata: each process's share spread to its
// entries, the shares joined in process order, "size" set to the whole
// count. Bounds, scalers, reports and every later check are then the same on
// any number of processes.
//
// Collective: every rank calls it after agreeing on the metadata reads. It
// also checks that every process lists the same names, in the same order,
// and declares every variable alike (its linear flag, indices and output,
// and, for a variable that is not distributed, its size, bounds, scalers and
// adders), so that every process then models the same problem and makes the
// same reads of it. Lists or declarations that differ, a share that one
// process cannot spread to its entries, or shares that do not fit together
// raise the same ValueError on every rank, naming the variable: a name some
// processes list and others not with the processes on either side, a
// declaration with what differs as the user declared it (a ref, scaler,
// adder or units rather than the scaled bounds they change; bounds unscaled).

#include <vector>

#include "tarnwick/base/ego/evaluation/decision_channel.h"
#include "tarnwick/base/ego/problem/problem_interface.h"

namespace tarnwick::ego {

// One list of metadata and what its entries are called in messages
// ("Design variable", "Objective", "Constraint").
struct MetaGroup {
  const char* kind;
  MetaList* metas;
};

void join_distributed_metadata(const std::vector<MetaGroup>& groups, DecisionChannel& decisions);

}  // namespace tarnwick::ego
