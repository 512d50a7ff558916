#include "tarnwick/base/ego/surrogate/likelihood_search.h"

#include <nlopt.h>

#include <exception>
#include <limits>
#include <memory>

namespace tarnwick::ego {

namespace {

constexpr int kScanPoints = 12;        // isotropic values of log10(theta), bounds included
constexpr double kRejected = 1e10;     // J handed to the optimizer for a theta whose R does not factor
constexpr double kRelativeTolerance = 1e-6;  // on J
constexpr double kStepTolerance = 1e-4;      // on log10(theta)
// A search converges in 10 to 40 evaluations; one whose line search keeps
// running into rejected thetas stops here.
constexpr int kMaximumEvaluations = 100;

// The best point seen, kept apart from the optimizer's own record so that a
// stopped search still yields it.
struct SearchState {
  const LikelihoodObjective* objective = nullptr;
  Eigen::Index dimension = 0;
  nlopt_opt optimizer = nullptr;
  std::exception_ptr error;
  double best_value = std::numeric_limits<double>::infinity();
  Eigen::VectorXd best;

  void offer(const Eigen::VectorXd& point, double value) {
    if (value < best_value) {
      best_value = value;
      best = point;
    }
  }
};

double search_objective(unsigned dimension, const double* point, double* gradient, void* data) noexcept {
  auto& state = *static_cast<SearchState*>(data);
  // NLopt may call again before it honours the forced stop (within a line
  // search): after an error (a stop request among them) nothing more is
  // evaluated.
  if (state.error) {
    if (gradient != nullptr) Eigen::Map<Eigen::VectorXd>(gradient, dimension).setZero();
    return kRejected;
  }
  try {
    const Eigen::VectorXd psi = Eigen::Map<const Eigen::VectorXd>(point, dimension);
    Eigen::VectorXd slope;
    const std::optional<double> value = (*state.objective)(psi, gradient != nullptr ? &slope : nullptr);
    if (!value) {
      if (gradient != nullptr) Eigen::Map<Eigen::VectorXd>(gradient, dimension).setZero();
      return kRejected;
    }
    if (gradient != nullptr) Eigen::Map<Eigen::VectorXd>(gradient, dimension) = slope;
    state.offer(psi, *value);
    return *value;
  } catch (...) {
    state.error = std::current_exception();
    nlopt_force_stop(state.optimizer);
    return kRejected;
  }
}

void scan_isotropic(SearchState& state) {
  for (int k = 0; k < kScanPoints; ++k) {
    const double level = kLog10ThetaLower + (kLog10ThetaUpper - kLog10ThetaLower) * k / (kScanPoints - 1);
    const Eigen::VectorXd psi = Eigen::VectorXd::Constant(state.dimension, level);
    if (const std::optional<double> value = (*state.objective)(psi, nullptr)) state.offer(psi, *value);
  }
}

void local_search(SearchState& state) {
  const unsigned d = static_cast<unsigned>(state.dimension);
  std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)> optimizer(nlopt_create(NLOPT_LD_LBFGS, d), nlopt_destroy);
  state.optimizer = optimizer.get();
  nlopt_set_lower_bounds1(state.optimizer, kLog10ThetaLower);
  nlopt_set_upper_bounds1(state.optimizer, kLog10ThetaUpper);
  nlopt_set_min_objective(state.optimizer, search_objective, &state);
  nlopt_set_ftol_rel(state.optimizer, kRelativeTolerance);
  nlopt_set_xtol_abs1(state.optimizer, kStepTolerance);
  nlopt_set_maxeval(state.optimizer, kMaximumEvaluations);
  Eigen::VectorXd start = state.best;
  double final_value = 0.0;
  nlopt_optimize(state.optimizer, start.data(), &final_value);  // the best point is in state either way
  state.optimizer = nullptr;
  if (state.error) std::rethrow_exception(state.error);
}

}  // namespace

std::optional<Eigen::VectorXd> search_log10_theta(const LikelihoodObjective& objective, Eigen::Index dimension) {
  SearchState state;
  state.objective = &objective;
  state.dimension = dimension;
  scan_isotropic(state);
  if (state.best.size() == 0) return std::nullopt;
  local_search(state);
  return state.best;
}

std::optional<Eigen::VectorXd> search_log10_theta(ConcentratedLikelihood& likelihood) {
  return search_log10_theta(
      [&likelihood](const Eigen::VectorXd& log10_theta, Eigen::VectorXd* gradient) {
        return likelihood.evaluate(log10_theta, gradient);
      },
      likelihood.dimension());
}

}  // namespace tarnwick::ego
