// The multistart infill search: SLSQP on the negative EI from every start
// design, in driver-scaled coordinates, under the bounds, the linear rows
// and the predicted nonlinear constraints; then the best predicted-feasible
// design that is not yet a known design.

#include <fmt/format.h>

#include <functional>
#include <optional>

#include "tarnwick/base/ego/linear/scaled_constraints.h"
#include "tarnwick/base/ego/optimizer.h"
#include "tarnwick/base/ego/problem/array_text.h"
#include "tarnwick/base/ego/problem/native_phase.h"
#include "tarnwick/base/ego/surrogate/design_width.h"
#include "tarnwick/base/ego/surrogate/expected_improvement.h"
#include "tarnwick/base/ego/surrogate/infill_ranking.h"
#include "tarnwick/base/ego/surrogate/slsqp.h"
#include "tarnwick/base/ego/surrogate/slsqp_constraints.h"

namespace tarnwick::ego {
namespace {

constexpr int kMaxIterations = 100;
constexpr const char* kDerivativeMode = "analytical SMT";
constexpr const char* kSlsqpSource = "SLSQP result";
constexpr const char* kFallbackSource = "fallback LHS start";

struct Candidate {
  Eigen::VectorXd x;  ///< physical design, the record's own copy
  long long start;    ///< 1-based start number
  const char* source;
  std::optional<double> ei;  ///< EI of x when already known (an SLSQP result's final EI)
};

std::string py_bool(bool value) { return value ? "True" : "False"; }

void print_scaling_report(EgoOptimizer& opt, Eigen::Index start_count) {
  const ProblemModel& m = opt.model;
  std::vector<std::string> design, constraints;
  for (Eigen::Index i = 0; i < m.dimension(); ++i)
    design.push_back(m.active_labels[i] + "=" + format_g(m.x_scaler(i), 12));
  for (std::size_t i = 0; i < m.constraints.size(); ++i)
    constraints.push_back(m.constraints[i].name + "=" + array_text(m.constraint_scalers[i], 12));
  opt.print_info("Internal SLSQP scalings:");
  opt.print_info("  objective EI scaler = " + format_g(m.objective_scaler, 12));
  opt.print_info("  design-variable scalers = " + fmt::format("{}", fmt::join(design, ", ")));
  opt.print_info("  constraint scalers = " + fmt::format("{}", fmt::join(constraints, ", ")));
  opt.print_info(fmt::format("EI multistart optimization: {} SLSQP starts using {} gradients", start_count,
                             kDerivativeMode));
}

// The SLSQP objective -objective_scaler * EI(x) of the driver-scaled design
// z, x = unscale(z), and its gradient -objective_scaler * dEI/dx / x_scaler.
// An objective model with a combined prediction is asked once per design
// for both; any other goes through ei and ei_gradient.
class NegativeEi {
 public:
  explicit NegativeEi(const EgoOptimizer& opt) : opt_(opt), scaler_(opt.model.objective_scaler) {}

  double value(const Eigen::VectorXd& z) {
    const Eigen::VectorXd x = opt_.unscale_internal_design(z);
    if (const PredictionAtPoint* p = combined(x)) return -scaler_ * expected_improvement(reference_, p->mean, p->variance);
    return -scaler_ * opt_.ei(x.transpose())(0);
  }

  Eigen::VectorXd gradient(const Eigen::VectorXd& z) {
    const Eigen::VectorXd x = opt_.unscale_internal_design(z);
    const PredictionAtPoint* p = combined(x);
    const Eigen::VectorXd physical = p ? expected_improvement_gradient(reference_, *p) : opt_.ei_gradient(x.transpose());
    return (-scaler_ * physical).cwiseQuotient(opt_.model.x_scaler);
  }

  // ei at the physical design x. The search's last design is usually x:
  // then its one-pass prediction gives the EI (the same mean as ei; the
  // variance agrees with ei's to rounding).
  double ei(const Eigen::VectorXd& x) {
    if (cached_ && cached_x_ == x) return expected_improvement(reference_, cached_->mean, cached_->variance);
    return opt_.ei(x.transpose())(0);
  }

 private:
  const PredictionAtPoint* combined(const Eigen::VectorXd& x) {
    if (cached_ && cached_x_ == x) return &*cached_;
    if (!opt_.objective_model) return nullptr;  // ei raises
    cached_ = combined_prediction(*opt_.objective_model, x);
    if (!cached_) return nullptr;
    cached_x_ = x;
    // The samples do not change during a search.
    if (!reference_known_) reference_ = reference_objective(opt_.samples);
    reference_known_ = true;
    return &*cached_;
  }

  const EgoOptimizer& opt_;
  const double scaler_;
  bool reference_known_ = false;
  double reference_ = 0.0;
  Eigen::VectorXd cached_x_;
  std::optional<PredictionAtPoint> cached_;
};

SlsqpProblem negative_ei_problem(const EgoOptimizer& opt, NegativeEi& objective, const SlsqpConstraints& constraints) {
  SlsqpProblem problem;
  problem.objective = [&objective](const Eigen::VectorXd& z) { return objective.value(z); };
  problem.gradient = [&objective](const Eigen::VectorXd& z) { return objective.gradient(z); };
  problem.constraints = [&constraints](const Eigen::VectorXd& z) { return constraints.values(z); };
  problem.jacobian = [&constraints](const Eigen::VectorXd& z) { return constraints.jacobian(z); };
  problem.equality_count = constraints.equality_count();
  problem.constraint_count = constraints.count();
  problem.lower = opt.model.internal_xlimits.col(0);
  problem.upper = opt.model.internal_xlimits.col(1);
  return problem;
}

// The group's records in the order of their EI (infill_ranking.h). An
// SLSQP record's EI was computed for its start line and is not computed
// again.
std::vector<std::size_t> ranked(const EgoOptimizer& opt, const std::vector<Candidate>& group) {
  std::vector<double> key;
  for (const Candidate& c : group) key.push_back(c.ei ? *c.ei : opt.ei(c.x.transpose())(0));
  return rank_by_ei(key);
}

// The first record of the group, by EI, whose design is not a known
// design; prints the selection line. Empty when every design is known.
std::optional<InfillSelection> select_from(EgoOptimizer& opt, const std::vector<Candidate>& group, Eigen::Index k) {
  for (std::size_t index : ranked(opt, group)) {
    const Candidate& chosen = group[index];
    if (opt.is_known_point(chosen.x)) continue;
    const double maximum_ei = opt.ei(chosen.x.transpose())(0);
    opt.print_info(fmt::format("Selected EI multistart point {:02d}/{:02d} ({}): EI={}; cumulative iteration "
                               "time={:.3f} s",
                               chosen.start, k, chosen.source, format_e(maximum_ei, 6), opt.elapsed_phase_time()),
                   true);
    return InfillSelection{chosen.x, maximum_ei, chosen.source == std::string(kSlsqpSource),
                           fmt::format("multistart point {:02d}/{:02d} ({})", chosen.start, k, chosen.source)};
  }
  return std::nullopt;
}

// The predicted-feasible start designs, the fallback group.
std::vector<Candidate> fallback_group(const EgoOptimizer& opt, const Eigen::MatrixXd& start_points) {
  std::vector<Candidate> group;
  for (Eigen::Index i = 0; i < start_points.rows(); ++i) {
    const Eigen::VectorXd start = start_points.row(i).transpose();
    if (opt.is_predicted_feasible(start)) group.push_back({start, i + 1, kFallbackSource, std::nullopt});
  }
  return group;
}

}  // namespace

InfillSelection EgoOptimizer::find_infill(const Eigen::MatrixXd& start_points) {
  if (start_points.rows() == 0) throw InfillSelectionError("No linearly feasible SLSQP start points were found.");
  require_design_width(start_points.cols(), model.dimension());
  std::vector<NonlinearConstraintMap> maps = scipy_nonlinear_constraints(true);
  // The post-check of a result reads the term means the search last
  // predicted at it instead of predicting them again.
  std::vector<std::function<std::optional<double>(const Eigen::VectorXd&)>> last_means(model.nonlinear_terms.size());
  for (const NonlinearConstraintMap& map : maps) last_means[map.term] = map.last_mean;
  const SlsqpConstraints constraints(driver_scaled_linear_constraints(model, linear.affine), std::move(maps));
  NegativeEi objective(*this);
  const SlsqpProblem problem = negative_ei_problem(*this, objective, constraints);
  const Eigen::Index k = start_points.rows();
  print_scaling_report(*this, k);

  std::vector<Candidate> candidates;
  for (Eigen::Index i = 0; i < k; ++i) {
    check_for_interrupt();
    const Eigen::VectorXd start = scale_internal_design(start_points.row(i).transpose());
    const SlsqpResult result = [&] {
      // The search only reads the optimizer: the host's other threads run meanwhile.
      NativePhase native;
      return minimize_slsqp(problem, start, {controls.ei_tol, kMaxIterations});
    }();
    const Eigen::VectorXd x = unscale_internal_design(result.x);
    std::vector<std::optional<double>> known_means;
    for (const auto& last_mean : last_means) known_means.push_back(last_mean ? last_mean(x) : std::nullopt);
    const bool feasible = is_predicted_feasible(x, known_means);
    const double final_ei = objective.ei(x);
    print_info(fmt::format("  EI start {:02d}/{:02d}: success={}, feasible={}, nit={}, nfev={}, EI={}, "
                           "cumulative iteration time={:.3f} s",
                           i + 1, k, py_bool(result.success), py_bool(feasible), result.nit, result.nfev,
                           format_e(final_ei, 6), elapsed_phase_time()));
    // A NaN or an infinity stopped this start (it is not a candidate); the
    // other starts go on, and the start design may still be the fallback.
    if (result.status == kSlsqpNotFinite)
      print_info(fmt::format("  EI start {:02d}/{:02d}: SLSQP stopped: {}", i + 1, k, result.message));
    if (result.success && feasible) candidates.push_back({x, i + 1, kSlsqpSource, final_ei});
  }
  // The SLSQP group first; the start designs are checked only when no
  // SLSQP record can be taken.
  if (auto chosen = select_from(*this, candidates, k)) return *std::move(chosen);
  const std::vector<Candidate> fallback_candidates = fallback_group(*this, start_points);
  if (candidates.empty() && fallback_candidates.empty())
    throw InfillSelectionError("SLSQP found no predicted-feasible infill design.");
  if (auto chosen = select_from(*this, fallback_candidates, k)) return *std::move(chosen);
  throw InfillSelectionError("Every predicted-feasible infill candidate was already sampled.");
}

}  // namespace tarnwick::ego
