// SLSQP against SciPy's minimize(method="SLSQP") on the same problems from
// the same starts: same exit mode, iteration and evaluation counts, and
// final point.

#include "tarnwick/base/ego/surrogate/slsqp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/python_oracle.h"

namespace tarnwick::ego {
namespace {

using testing::run_python;
using Vec = Eigen::VectorXd;
using Mat = Eigen::MatrixXd;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

struct Case {
  std::string name;
  SlsqpProblem problem;
  Vec x0;
  SlsqpOptions options;
  // The same problem in Python: defines f, g, cons (a list of SciPy dicts) and bounds.
  std::string python;
  // What must agree besides success and the point: everything (the exit
  // mode, message and counts), or only the outcome (a run that ends by
  // rounding-sensitive stalls).
  enum class Agreement { path, outcome } agreement = Agreement::path;
};

SlsqpProblem rosenbrock() {
  SlsqpProblem p;
  p.objective = [](const Vec& x) { return 100 * std::pow(x(1) - x(0) * x(0), 2) + std::pow(1 - x(0), 2); };
  p.gradient = [](const Vec& x) {
    return Vec{{-400 * x(0) * (x(1) - x(0) * x(0)) - 2 * (1 - x(0)), 200 * (x(1) - x(0) * x(0))}};
  };
  p.lower = Vec::Constant(2, -2.0);
  p.upper = Vec::Constant(2, 2.0);
  return p;
}
const char* kRosenbrockPy = R"(
f = lambda x: 100 * (x[1] - x[0]**2)**2 + (1 - x[0])**2
g = lambda x: np.array([-400 * x[0] * (x[1] - x[0]**2) - 2 * (1 - x[0]), 200 * (x[1] - x[0]**2)])
cons = []
bounds = [(-2, 2), (-2, 2)]
)";

// min (x0-1)^2 + (x1-2.5)^2 under three linear inequalities, x >= 0.
SlsqpProblem linear_inequalities() {
  SlsqpProblem p;
  p.objective = [](const Vec& x) { return std::pow(x(0) - 1, 2) + std::pow(x(1) - 2.5, 2); };
  p.gradient = [](const Vec& x) { return Vec{{2 * (x(0) - 1), 2 * (x(1) - 2.5)}}; };
  const Mat a{{1, -2}, {-1, -2}, {-1, 2}};
  const Vec offset{{2, 6, 2}};
  p.constraints = [a, offset](const Vec& x) -> Vec { return a * x + offset; };
  p.jacobian = [a](const Vec&) -> Mat { return a; };
  p.constraint_count = 3;
  p.lower = Vec::Zero(2);
  p.upper = Vec::Constant(2, kInf);
  return p;
}
const char* kLinearInequalitiesPy = R"(
f = lambda x: (x[0] - 1)**2 + (x[1] - 2.5)**2
g = lambda x: np.array([2 * (x[0] - 1), 2 * (x[1] - 2.5)])
A = np.array([[1., -2], [-1, -2], [-1, 2]]); b = np.array([2., 6, 2])
cons = [{"type": "ineq", "fun": lambda x: A @ x + b, "jac": lambda x: A}]
bounds = [(0, None), (0, None)]
)";

// min sum x^2 + x0 x2 under a linear equality, a nonlinear equality and a
// nonlinear inequality.
SlsqpProblem mixed() {
  SlsqpProblem p;
  p.objective = [](const Vec& x) { return x.squaredNorm() + x(0) * x(2); };
  p.gradient = [](const Vec& x) { return Vec{{2 * x(0) + x(2), 2 * x(1), 2 * x(2) + x(0)}}; };
  p.constraints = [](const Vec& x) {
    return Vec{{x.sum() - 1, x(0) * x(0) + x(1) - x(2) - 0.5, x(0) * x(1) - 0.05}};
  };
  p.jacobian = [](const Vec& x) { return Mat{{1, 1, 1}, {2 * x(0), 1, -1}, {x(1), x(0), 0}}; };
  p.equality_count = 2;
  p.constraint_count = 3;
  p.lower = Vec::Constant(3, -1.0);
  p.upper = Vec::Constant(3, 1.0);
  return p;
}
const char* kMixedPy = R"(
f = lambda x: x @ x + x[0] * x[2]
g = lambda x: np.array([2 * x[0] + x[2], 2 * x[1], 2 * x[2] + x[0]])
cons = [{"type": "eq", "fun": lambda x: np.array([x.sum() - 1, x[0]**2 + x[1] - x[2] - 0.5]),
         "jac": lambda x: np.array([[1., 1, 1], [2 * x[0], 1, -1]])},
        {"type": "ineq", "fun": lambda x: np.array([x[0] * x[1] - 0.05]), "jac": lambda x: np.array([[x[1], x[0], 0]])}]
bounds = [(-1, 1)] * 3
)";

// x0^2 >= 4 cannot hold inside [-1, 1]: every linearization is inconsistent.
SlsqpProblem infeasible() {
  SlsqpProblem p;
  p.objective = [](const Vec& x) { return x.squaredNorm(); };
  p.gradient = [](const Vec& x) -> Vec { return 2 * x; };
  p.constraints = [](const Vec& x) { return Vec{{x(0) * x(0) - 4}}; };
  p.jacobian = [](const Vec& x) { return Mat{{2 * x(0), 0}}; };
  p.constraint_count = 1;
  p.lower = Vec::Constant(2, -1.0);
  p.upper = Vec::Constant(2, 1.0);
  return p;
}
const char* kInfeasiblePy = R"(
f = lambda x: x @ x
g = lambda x: 2 * x
cons = [{"type": "ineq", "fun": lambda x: np.array([x[0]**2 - 4]), "jac": lambda x: np.array([[2 * x[0], 0.]])}]
bounds = [(-1, 1)] * 2
)";

nlohmann::json scipy_result(const Case& c) {
  std::string script = "import json, numpy as np\nfrom scipy.optimize import minimize\n" + c.python +
                       "x0 = np.array(" + testing::python_literal(std::vector<double>(c.x0.begin(), c.x0.end())) +
                       ")\n";
  script += "r = minimize(f, x0, jac=g, method='SLSQP', bounds=bounds, constraints=cons, options={'ftol': " +
            testing::python_literal(c.options.ftol) + ", 'maxiter': " + std::to_string(c.options.maxiter) + "})\n";
  script += "print(json.dumps({'x': list(r.x), 'nit': r.nit, 'nfev': r.nfev, 'status': r.status, "
            "'success': bool(r.success), 'message': r.message}))\n";
  return nlohmann::json::parse(run_python(script));
}

TEST(Slsqp, MatchesScipyStatusCountsAndPoint) {
  const std::vector<Case> cases = {
      {"rosenbrock", rosenbrock(), Vec{{-1.2, 1.0}}, {1e-10, 100}, kRosenbrockPy},
      {"rosenbrock, iteration limit", rosenbrock(), Vec{{-1.2, 1.0}}, {1e-10, 5}, kRosenbrockPy},
      {"maxiter 1 evaluates the start only", rosenbrock(), Vec{{-1.2, 1.0}}, {1e-10, 1}, kRosenbrockPy},
      {"start outside the bounds", rosenbrock(), Vec{{-3.0, 2.5}}, {1e-8, 100}, kRosenbrockPy},
      {"linear inequalities", linear_inequalities(), Vec{{2.0, 0.0}}, {1e-6, 100}, kLinearInequalitiesPy},
      {"equalities and an inequality", mixed(), Vec{{0.5, 0.5, 0.5}}, {1e-9, 100}, kMixedPy},
      {"inconsistent linearization", infeasible(), Vec{{0.5, 0.2}}, {1e-6, 100}, kInfeasiblePy,
       Case::Agreement::outcome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json expected = scipy_result(c);
    const SlsqpResult got = minimize_slsqp(c.problem, c.x0, c.options);
    EXPECT_EQ(got.success, expected["success"].get<bool>());
    if (c.agreement == Case::Agreement::path) {
      EXPECT_EQ(got.status, expected["status"].get<int>());
      EXPECT_EQ(got.message, expected["message"].get<std::string>());
      EXPECT_EQ(got.nit, expected["nit"].get<int>());
      EXPECT_EQ(got.nfev, expected["nfev"].get<int>());
    }
    const auto x = expected["x"].get<std::vector<double>>();
    for (Eigen::Index i = 0; i < got.x.size(); ++i) EXPECT_NEAR(got.x(i), x[i], 1e-7) << "x[" << i << "]";
  }
}

// With a flat objective every stop test on the objective's change holds at
// once: only the constraint violation keeps SLSQP from stopping at a design
// that violates its constraints, at an iterate or after a step; a row out of
// reach ends the run unsuccessfully.
TEST(Slsqp, FlatObjectiveNeverSucceedsWhereAConstraintIsViolated) {
  struct FlatCase {
    std::string name;
    std::function<Vec(const Vec&)> constraint;  // one row
    std::function<Mat(const Vec&)> jacobian;
    Eigen::Index equality_count;
    Vec x0;
    bool reachable;  // a design inside the bounds meets the row
  };
  const std::vector<FlatCase> cases = {
      {"a circle to reach (equality)", [](const Vec& x) { return Vec{{x.squaredNorm() - 0.81}}; },
       [](const Vec& x) -> Mat { return 2 * x.transpose(); }, 1, Vec{{0.2, 0.1}}, true},
      {"a cubic to reach", [](const Vec& x) { return Vec{{x(0) * x(0) * x(0) + x(1) - 0.9}}; },
       [](const Vec& x) { return Mat{{3 * x(0) * x(0), 1.0}}; }, 0, Vec{{-0.5, -0.5}}, true},
      // The QP's multiplier times the violation is far below ftol here.
      {"a steep row violated by a hair", [](const Vec& x) { return Vec{{1e4 * (x(0) - 0.5)}}; },
       [](const Vec&) { return Mat{{1e4, 0.0}}; }, 0, Vec{{0.5 - 1e-7, 0.0}}, true},
      {"a row out of reach", [](const Vec& x) { return Vec{{x.squaredNorm() - 4}}; },
       [](const Vec& x) -> Mat { return 2 * x.transpose(); }, 0, Vec{{0.3, 0.2}}, false},
  };
  const SlsqpOptions options{1e-6, 100};
  for (const FlatCase& c : cases) {
    SCOPED_TRACE(c.name);
    SlsqpProblem p;
    p.objective = [](const Vec&) { return 2.0; };
    p.gradient = [](const Vec&) -> Vec { return Vec::Zero(2); };
    p.constraints = c.constraint;
    p.jacobian = c.jacobian;
    p.equality_count = c.equality_count;
    p.constraint_count = 1;
    p.lower = Vec::Constant(2, -1.0);
    p.upper = Vec::Constant(2, 1.0);
    const SlsqpResult result = minimize_slsqp(p, c.x0, options);
    EXPECT_EQ(result.success, c.reachable) << result.message;
    const double value = c.constraint(result.x)(0);
    const double violation = c.equality_count > 0 ? std::abs(value) : std::max(-value, 0.0);
    if (result.success) {
      EXPECT_LT(violation, options.ftol) << "nit=" << result.nit;
    }
  }
}

// A NaN or an infinity ends the run with the mode of its own, at once and
// never with success, wherever it appears: in what the callbacks return (at
// the start, or at a trial design of the line search) or in the QP, whose
// least-squares steps overflow on a row of 1e155 (squared norms of 1e310).
TEST(Slsqp, ANaNOrAnInfinityEndsTheRunWithAModeOfItsOwn) {
  struct NotFiniteCase {
    std::string name;
    SlsqpProblem problem;
    Vec x0;
    std::string message;
    Vec x;    // where the run ends
    int nit;
  };
  auto box = [](SlsqpProblem p) {
    p.lower = Vec::Constant(2, -1.0);
    p.upper = Vec::Constant(2, 1.0);
    return p;
  };
  auto quadratic = [&box] {
    SlsqpProblem p;
    p.objective = [](const Vec& x) { return std::pow(x(0) - 2, 2) + x(1) * x(1); };
    p.gradient = [](const Vec& x) { return Vec{{2 * (x(0) - 2), 2 * x(1)}}; };
    return box(p);
  };
  auto with_row = [](SlsqpProblem p, std::function<Vec(const Vec&)> value, std::function<Mat(const Vec&)> jacobian) {
    p.constraints = std::move(value);
    p.jacobian = std::move(jacobian);
    p.constraint_count = 1;
    return p;
  };
  SlsqpProblem nan_objective = quadratic(), nan_gradient = quadratic(), far_objective = quadratic();
  nan_objective.objective = [](const Vec&) { return kNan; };
  nan_gradient.gradient = [](const Vec&) -> Vec { return Vec::Constant(2, kNan); };
  // The QP's step reaches x0 = 1, where the objective is infinite.
  far_objective.objective = [](const Vec& x) { return x(0) > 0.8 ? kInf : std::pow(x(0) - 2, 2) + x(1) * x(1); };
  SlsqpProblem huge_row = with_row(
      quadratic(), [](const Vec& x) { return Vec{{1e155 * (x(1) - x(0))}}; },
      [](const Vec&) { return Mat{{-1e155, 1e155}}; });
  const std::vector<NotFiniteCase> cases = {
      {"NaN objective", nan_objective, Vec{{0.5, 0.0}}, "NaN or infinite objective", Vec{{0.5, 0.0}}, 0},
      {"NaN gradient", nan_gradient, Vec{{0.5, 0.0}}, "NaN or infinite gradient", Vec{{0.5, 0.0}}, 0},
      {"infinite objective at a trial design", far_objective, Vec{{0.5, 0.0}}, "NaN or infinite objective",
       Vec{{1.0, 0.0}}, 1},
      {"NaN constraint value",
       with_row(quadratic(), [](const Vec&) { return Vec{{kNan}}; }, [](const Vec&) { return Mat{{1.0, 0.0}}; }),
       Vec{{0.5, 0.0}}, "NaN or infinite constraint value", Vec{{0.5, 0.0}}, 0},
      {"infinite constraint Jacobian",
       with_row(quadratic(), [](const Vec& x) { return Vec{{x(0)}}; }, [](const Vec&) { return Mat{{kInf, 0.0}}; }),
       Vec{{0.5, 0.0}}, "NaN or infinite constraint Jacobian", Vec{{0.5, 0.0}}, 0},
      {"a row of 1e155", huge_row, Vec{{0.5, 0.0}}, "NaN or infinite QP step", Vec{{0.5, 0.0}}, 1},
  };
  for (const NotFiniteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const SlsqpResult result = minimize_slsqp(c.problem, c.x0, {1e-6, 100});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.status, kSlsqpNotFinite);
    EXPECT_EQ(result.message, c.message);
    EXPECT_LT((result.x - c.x).cwiseAbs().maxCoeff(), 1e-12) << result.x.transpose();
    EXPECT_EQ(result.nit, c.nit);
  }
}

TEST(Slsqp, ExceptionInACallbackEndsTheRunUnchanged) {
  SlsqpProblem p = rosenbrock();
  int calls = 0;
  p.objective = [&calls](const Vec& x) {
    if (++calls == 3) throw std::domain_error("model failed");
    return x.squaredNorm();
  };
  try {
    minimize_slsqp(p, Vec{{-1.2, 1.0}}, {});
    FAIL() << "no exception";
  } catch (const std::domain_error& error) {
    EXPECT_STREQ(error.what(), "model failed");
  }
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace tarnwick::ego
