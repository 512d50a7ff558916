#pragma once
// The predicted nonlinear constraints in the form SLSQP takes: one
// inequality map per finite bound of a nonlinear term, "fun" >= 0 when met.
// For a term with physical bounds lo, hi, response scaler s and model mean
// p(x) at the physical design x of the driver-scaled design z:
//
//   lower:  fun(z) = s (p(x) - (lo - t_lo)),   jac(z) =  s dp/dx / x_scaler
//   upper:  fun(z) = s ((hi + t_hi) - p(x)),   jac(z) = -s dp/dx / x_scaler
//
// where t_b = infill_postcheck_tol * max(|b|, 1) / 2: each bound is relaxed
// by half of the allowance the predicted-feasibility test grants.

#include <Eigen/Dense>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace tarnwick::ego {

struct NonlinearConstraintMap {
  std::string type = "ineq";
  std::function<double(const Eigen::VectorXd&)> fun;            ///< of the driver-scaled design
  std::function<Eigen::VectorXd(const Eigen::VectorXd&)> jac;   ///< empty unless analytic gradients were asked
  std::size_t term = 0;  ///< the nonlinear term whose bound this is
  // The term's mean at the physical design x when the map's last prediction
  // was made there (the same value predict_values gives); empty otherwise.
  std::function<std::optional<double>(const Eigen::VectorXd&)> last_mean;
};

}  // namespace tarnwick::ego
