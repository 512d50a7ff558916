#pragma once
// Recovery of the affine model of the linear constraints across all ranks,
// from the analysis the problem has just run at x_reference.
//
// Every rank, in this order of collective calls:
//   compute_totals(linear constraints, design variables with an active entry)
//   get_val of each linear constraint, in constraint order
//   allreduce (did any rank fail?), gather (the texts, to rank 0)
//   broadcast of rank 0's assembled model, or of the agreed error text
// A rank that fails part-way still makes every remaining read, so the
// problem's collective calls stay matched; it keeps its first error's text.
//
// The derivatives can fail on some ranks only while the others stay inside
// compute_totals, waiting in a collective call of the problem for the ranks
// that failed. A rank that failed therefore waits at most failure_wait for
// the others to reach the agreement; when they do not, it aborts every rank
// with a message that names it and its error.
//
// Every rank ends alike: each holds the same model, or each raises
//   RuntimeError("Unable to initialize linear constraints: " + text)
// where text is the lowest rank's non-empty error text, "unknown error" when
// every failing rank's text is empty, or the text of rank 0's assembly error.

#include <Eigen/Dense>
#include <chrono>
#include <functional>

#include "tarnwick/base/ego/evaluation/agreement.h"
#include "tarnwick/base/ego/evaluation/decision_channel.h"
#include "tarnwick/base/ego/linear/affine_assembly.h"
#include "tarnwick/base/ego/linear/linear_model.h"
#include "tarnwick/base/ego/problem/model.h"
#include "tarnwick/base/ego/problem/problem_interface.h"

namespace tarnwick::ego {

inline constexpr std::string_view kLinearConstraintsErrorPrefix = "Unable to initialize linear constraints: ";

/// How long a rank whose derivatives or reads failed waits for the others at
/// the agreement before it aborts every rank (see kProblemStepFailureWait).
inline constexpr std::chrono::seconds kDerivativeFailureWait = kProblemStepFailureWait;

/// Rank 0's assembly of the model from its own derivatives and responses.
using AffineAssembler =
    std::function<AffineModel(const Eigen::VectorXd& x_reference, const Totals& totals, const ResponseValues& values)>;

// Collective. With no linear constraint in model there is nothing to
// recover: no call is made and linear is left as it was.
//
// On success every rank adopts the received model (adopt_affine_model), whose
// equality reduction may raise alike on every rank after the model is
// stored. On a failure before the broadcast nothing is stored.
void recover_linear_model(Problem& problem, DecisionChannel& decisions, const ProblemModel& model,
                          const Eigen::VectorXd& x_reference, const AffineAssembler& assemble, LinearModel& linear,
                          std::chrono::milliseconds failure_wait = kDerivativeFailureWait);

}  // namespace tarnwick::ego
