#pragma once
// The quadratic subproblem of one SLSQP iteration:
//
//   minimize    1/2 s' B s + g' s
//   subject to  A_j s + c_j  = 0,   j < meq
//               A_j s + c_j >= 0,   meq <= j < m
//               lower <= s <= upper        (infinite entries: no bound)
//
// B symmetric positive definite. The equality rows are eliminated through a
// QR factorization (s = s0 + Z y over the null space Z), the rest becomes a
// least-distance problem solved by non-negative least squares, as in
// Lawson and Hanson's LSEI/LDP. A NaN or an infinity in B, g, A or c (or a
// NaN bound), or a step that overflows, gives not_finite, never a step.

#include <Eigen/Dense>

namespace tarnwick::ego {

// Outcome codes, numbered as the SLSQP exit modes they turn into.
enum class SubproblemStatus {
  solved = 1,
  too_many_equalities = 2,   ///< meq > n
  nnls_iteration_limit = 3,
  incompatible = 4,          ///< the linearized inequalities and bounds admit no step
  singular_hessian = 5,      ///< B (on the null space) not positive definite
  singular_equalities = 6,   ///< the equality rows are linearly dependent
  not_finite = 10,           ///< a NaN or an infinity in B, g, A or c, or in the steps (an overflow)
};

struct SubproblemResult {
  SubproblemStatus status = SubproblemStatus::solved;
  Eigen::VectorXd step;         ///< s, clipped into [lower, upper]
  Eigen::VectorXd multipliers;  ///< one per row of A: B s + g = A' r + (bound terms); r_j >= 0 for j >= meq
};

SubproblemResult solve_slsqp_subproblem(const Eigen::MatrixXd& b, const Eigen::VectorXd& g,
                                        const Eigen::MatrixXd& a, const Eigen::VectorXd& c, Eigen::Index meq,
                                        const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);

}  // namespace tarnwick::ego
