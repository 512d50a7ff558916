#pragma once
// A two-coordinate problem for the tests of the infill search, with driver
// scaling everywhere it can be:
//   x0 in [-2, 2] (scaler -2, adder 0.5), x1 in [-1, 3] (scaler 0.5),
//   objective f (scaler 3),
//   linear  e = x0 + x1 == 1 (scaler 2),  c = x0 - x1 <= 1.5,
//   nonlinear h >= 0.2 (scaler 10),  -1 <= g <= 2.
// The model values are placeholders: the tests put in surrogates.

#include <memory>

#include "support/fake_problem.h"
#include "support/optimizer_harness.h"
#include "tarnwick/base/ego/optimizer.h"

namespace tarnwick::ego::testing {

FakeProblem infill_problem();

// The optimizer on infill_problem() with its linear model built.
struct InfillFixture {
  explicit InfillFixture(Controls controls = Controls{});
  FakeProblem problem;
  SoloComm comm;
  RecordingConsole console;
  std::unique_ptr<EgoOptimizer> optimizer;
};

}  // namespace tarnwick::ego::testing
