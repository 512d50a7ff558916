// The multistart infill search: per-start SLSQP outcomes against SciPy's
// SLSQP on the same surrogates from the same starts, every printed line, the
// selection rules and the errors.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/expect_error.h"
#include "support/fake_surrogate.h"
#include "support/infill_fixture.h"
#include "support/python_oracle.h"
#include "tarnwick/base/ego/linear/scaled_constraints.h"
#include "tarnwick/base/ego/surrogate/infill_ranking.h"
#include "tarnwick/base/ego/surrogate/kriging.h"

namespace tarnwick::ego {
namespace {

using namespace testing;
using Vec = Eigen::VectorXd;
using Mat = Eigen::MatrixXd;

// Starts on the equality row x0 + x1 = 1.
const Mat kStarts{{0.5, 0.5}, {-0.5, 1.5}, {1.2, -0.2}, {0.0, 1.0}};

// Objective: mean 1 + 0.5 x0 - x1 + 0.3 x0^2 + 0.2 x1^2, variance
// 0.05 + 0.3 |x - (0.2, 0.4)|^2; terms h = 0.5 + x0 - 0.3 x1 + 0.2 x0^2 - 0.5 x1^2
// (>= 0.2, scaler 10) and g = -0.2 + 0.4 x0 + 0.7 x1 + x0^2 + x1^2 (in [-1, 2]).
// Samples: objectives 1.2, 0.4 (infeasible), 0.9: reference 0.9.
void install_surrogates(EgoOptimizer& opt) {
  opt.objective_model = quadratic_surrogate(1.0, Vec{{0.5, -1.0}}, Vec{{0.3, 0.2}}, 0.05, 0.3, Vec{{0.2, 0.4}});
  opt.constraint_models = {quadratic_surrogate(0.5, Vec{{1.0, -0.3}}, Vec{{0.2, -0.5}}),
                           quadratic_surrogate(-0.2, Vec{{0.4, 0.7}}, Vec{{1.0, 1.0}})};
  opt.samples.x_data = {Vec{{0.0, 0.0}}, Vec{{1.0, 1.0}}, Vec{{-1.0, 2.0}}};
  opt.samples.objective_data = {1.2, 0.4, 0.9};
  opt.samples.feasible_data = {true, false, true};
}

// Turns each matrix row into a JSON array so python_literal can write it as nested Python lists;
// kStarts becomes [[0.5, 0.5], [-0.5, 1.5], [1.2, -0.2], [0.0, 1.0]].
nlohmann::json rows(const Mat& m) {
  nlohmann::json out = nlohmann::json::array();
  for (Eigen::Index i = 0; i < m.rows(); ++i) out.push_back(std::vector<double>(m.row(i).begin(), m.row(i).end()));
  return out;
}

// SciPy's SLSQP from every start on the problem of install_surrogates:
// per start the success flag, nit, nfev, the final EI as printed and the
// physical result.
nlohmann::json scipy_searches(const EgoOptimizer& opt) {
  nlohmann::json groups = nlohmann::json::array();
  // Each scaled linear group the driver builds becomes a (matrix, lower, upper) triple, so SciPy
  // gets the same scaled linear rows as LinearConstraint objects.
  for (const auto& group : driver_scaled_linear_constraints(opt.model, opt.linear.affine))
    groups.push_back({rows(group.matrix), std::vector<double>(group.lower.begin(), group.lower.end()),
                      std::vector<double>(group.upper.begin(), group.upper.end())});
  // The script works in SLSQP's internal variables z = xs * (x + xa), and unscale undoes this; the
  // start (0.5, 0.5) becomes z = (-2, 0.25). The objective is -3 EI, matching the scaler 3 printed
  // below. h is scaled by 10, and each nonlinear bound is widened by half of 1e-3. Gradients are
  // divided by xs by the chain rule. EI is printed with ".6e" so it can be compared with the log
  // text.
  std::string script = R"(
import json, numpy as np
from scipy.optimize import minimize, LinearConstraint
from scipy.stats import norm
xs, xa = np.array([-2.0, 0.5]), np.array([0.5, 0.0])
unscale = lambda z: z / xs - xa
def quadratic(a, b, q):
    b, q = np.array(b), np.array(q)
    return (lambda x: a + b @ x + q @ (x * x)), (lambda x: b + 2 * q * x)
mean, dmean = quadratic(1.0, [0.5, -1.0], [0.3, 0.2])
c = np.array([0.2, 0.4])
var = lambda x: 0.05 + 0.3 * np.sum((x - c)**2)
dvar = lambda x: 0.6 * (x - c)
ref = 0.9
def ei(x):
    s = np.sqrt(var(x)); z = (ref - mean(x)) / s
    return (ref - mean(x)) * norm.cdf(z) + s * norm.pdf(z)
def dei(x):
    s = np.sqrt(var(x)); z = (ref - mean(x)) / s
    return -norm.cdf(z) * dmean(x) + norm.pdf(z) * dvar(x) / (2 * s)
h, dh = quadratic(0.5, [1.0, -0.3], [0.2, -0.5])
g, dg = quadratic(-0.2, [0.4, 0.7], [1.0, 1.0])
half = 0.5 * 1e-3
cons = [LinearConstraint(np.array(A), lb, ub) for A, lb, ub in )" +
                       python_literal(groups) + R"(]
cons += [{"type": "ineq", "fun": lambda z: 10 * (h(unscale(z)) - (0.2 - half)), "jac": lambda z: 10 * dh(unscale(z)) / xs},
         {"type": "ineq", "fun": lambda z: g(unscale(z)) - (-1 - half), "jac": lambda z: dg(unscale(z)) / xs},
         {"type": "ineq", "fun": lambda z: (2 + 2 * half) - g(unscale(z)), "jac": lambda z: -dg(unscale(z)) / xs}]
bounds = )" + python_literal(rows(opt.model.internal_xlimits)) +
                       R"(
out = []
for x0 in )" + python_literal(rows(kStarts)) +
                       R"(:
    r = minimize(lambda z: -3 * ei(unscale(z)), xs * (np.array(x0) + xa), jac=lambda z: -3 * dei(unscale(z)) / xs,
                 method="SLSQP", bounds=bounds, constraints=cons, options={"ftol": 1e-4, "maxiter": 100, "eps": 1e-6})
    x = unscale(r.x)
    out.append({"success": bool(r.success), "nit": int(r.nit), "nfev": int(r.nfev), "ei": format(ei(x), ".6e"), "x": list(x)})
print(json.dumps(out))
)";
  // The parsed output is a JSON array with one object per start, in kStarts order.
  return nlohmann::json::parse(run_python(script));
}

TEST(InfillSearch, AgreesWithScipyStartByStartAndPrintsItsReport) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;
  install_surrogates(opt);
  opt.timer.reset();
  // The search runs before the SciPy reference, and both read the same surrogates and samples, so
  // the two cannot drift apart.
  const InfillSelection selection = opt.find_infill(kStarts);
  const nlohmann::json expected = scipy_searches(opt);

  const auto& lines = f.console.lines;
  // There are four scaling lines, one multistart summary, one line per start and a final selection
  // line: 4 + 1 + 4 + 1 = 10.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "EGO:INFO Internal SLSQP scalings:");
  EXPECT_EQ(lines[1], "EGO:INFO   objective EI scaler = 3");
  EXPECT_EQ(lines[2], "EGO:INFO   design-variable scalers = x[0]=-2, x[1]=0.5");
  EXPECT_EQ(lines[3], "EGO:INFO   constraint scalers = e=[2.], h=[10.], c=[1.], g=[1.]");
  EXPECT_EQ(lines[4], "EGO:INFO EI multistart optimization: 4 SLSQP starts using analytical SMT gradients");
  int accepted = 0;
  for (int i = 0; i < 4; ++i) {
    const auto& e = expected[i];
    const std::string& line = lines[5 + i];
    SCOPED_TRACE(line);
    // rfind(prefix, 0) == 0 tests that the line starts with the prefix. Python prints booleans as
    // True/False, and the feasible flag itself is not compared with SciPy.
    EXPECT_EQ(line.rfind(fmt::format("EGO:INFO   EI start {:02d}/04: success={}, feasible=", i + 1,
                                     e["success"].get<bool>() ? "True" : "False"),
                         0),
              0u);
    // The iteration count, evaluation count and 6-digit EI must match SciPy exactly; only the
    // elapsed time is left out.
    EXPECT_NE(line.find(fmt::format(", nit={}, nfev={}, EI={}, cumulative iteration time=", e["nit"].get<int>(),
                                    e["nfev"].get<int>(), e["ei"].get<std::string>())),
              std::string::npos);
    EXPECT_EQ(line.substr(line.size() - 2), " s");
    accepted += e["success"].get<bool>();
  }
  // At least two starts must succeed, so the selection really chooses among several accepted
  // results.
  EXPECT_GE(accepted, 2);
  // Only the selection line is flushed.
  EXPECT_EQ(f.console.flushed, std::vector<bool>({false, false, false, false, false, false, false, false, false, true}));

  ASSERT_TRUE(selection.used_successful_slsqp);
  // "multistart point " is 17 characters long, so characters 17 and 18 hold the zero-padded start
  // number; "multistart point 03/04" gives 3.
  const int start = std::stoi(selection.selection_label.substr(17, 2));
  EXPECT_EQ(selection.selection_label, fmt::format("multistart point {:02d}/04 (SLSQP result)", start));
  const auto x = expected[start - 1]["x"].get<std::vector<double>>();
  EXPECT_NEAR(selection.x_infill(0), x[0], 1e-8);
  EXPECT_NEAR(selection.x_infill(1), x[1], 1e-8);
  // Exact equality means the reported EI is a fresh EI evaluation at the chosen design, which is
  // passed as a 1 x 2 row.
  EXPECT_EQ(selection.maximum_ei, opt.ei(selection.x_infill.transpose())(0));
  EXPECT_EQ(lines[9].rfind(fmt::format("EGO:INFO Selected EI multistart point {:02d}/04 (SLSQP result): EI={:.6e}; "
                                       "cumulative iteration time=",
                                       start, selection.maximum_ei),
                           0),
            0u);
  // The SciPy EI was rounded to 7 significant digits, a relative error of at most 5e-7, so the
  // 1e-6 slack covers that rounding and nothing more.
  for (const auto& e : expected)  // the best accepted EI
    if (e["success"].get<bool>()) {
      EXPECT_GE(selection.maximum_ei, std::stod(e["ei"].get<std::string>()) * (1 - 1e-6));
    }
}

TEST(InfillSearch, KnownResultsFallBackToTheStartDesign) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;
  install_surrogates(opt);
  opt.timer.reset();
  // A single start keeps the first search's result and the fallback unambiguous.
  const Mat start = kStarts.topRows(1);
  const InfillSelection first = opt.find_infill(start);
  ASSERT_TRUE(first.used_successful_slsqp);
  // Once the result is sampled, the start design itself is the choice, even
  // though its EI is lower.
  opt.samples.x_data.push_back(first.x_infill);
  opt.samples.objective_data.push_back(2.0);
  opt.samples.feasible_data.push_back(false);
  const InfillSelection second = opt.find_infill(start);
  EXPECT_FALSE(second.used_successful_slsqp);
  EXPECT_EQ(second.x_infill, Vec(start.row(0).transpose()));
  // The fallback reports the EI of the start row itself, not of any search result.
  EXPECT_EQ(second.maximum_ei, opt.ei(start)(0));
  EXPECT_LT(second.maximum_ei, first.maximum_ei);
  EXPECT_EQ(second.selection_label, "multistart point 01/01 (fallback LHS start)");
  EXPECT_EQ(f.console.lines.back().rfind("EGO:INFO Selected EI multistart point 01/01 (fallback LHS start): EI=", 0), 0u);
  // With the start sampled too, nothing is left.
  opt.samples.x_data.push_back(start.row(0).transpose());
  opt.samples.objective_data.push_back(2.0);
  opt.samples.feasible_data.push_back(false);
  expect_error<InfillSelectionError>([&] { opt.find_infill(start); },
                                     "Every predicted-feasible infill candidate was already sampled.");
}

TEST(InfillSearch, CountsPrintInFullAndStartNumbersWithTwoDigits) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;
  install_surrogates(opt);
  // With zero EI everywhere, the selection falls back to start order, which the last check relies
  // on.
  opt.objective_model = constant_surrogate(0.0, 2);  // EI 0 everywhere: every start stays put
  opt.timer.reset();
  // Row i is (0.5 + t, 0.5 - t) with t running from 0 to 0.1 in 159 steps, so every start stays on
  // x0 + x1 = 1.
  const Mat starts = kStarts.row(0).replicate(160, 1) + Vec::LinSpaced(160, 0.0, 0.1) * Eigen::RowVector2d(1, -1);
  const InfillSelection selection = opt.find_infill(starts);
  EXPECT_EQ(f.console.lines[4], "EGO:INFO EI multistart optimization: 160 SLSQP starts using analytical SMT gradients");
  EXPECT_EQ(f.console.lines[9].rfind("EGO:INFO   EI start 05/160: success=True, feasible=True, nit=1, nfev=1, "
                                     "EI=0.000000e+00, cumulative iteration time=",
                                     0),
            0u);
  EXPECT_EQ(selection.selection_label, "multistart point 01/160 (SLSQP result)");  // equal EIs: start order
}

// An SLSQP run that ends without success is no search result, however
// feasible its design is predicted: the start designs are the choice then.
// A NaN objective mean (so a NaN EI and EI gradient) stops every run at its
// start design, before any iteration, and the search says why.
TEST(InfillSearch, UnsuccessfulResultsAreNeverTakenEvenWhenPredictedFeasible) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;
  install_surrogates(opt);
  auto objective = quadratic_surrogate(1.0, Vec{{0.5, -1.0}}, Vec{{0.3, 0.2}}, 0.05, 0.3, Vec{{0.2, 0.4}});
  // NaN with its sign bit set, as 0 * -inf gives it: fmt alone would print "-nan".
  objective->mean = [](const Vec&) { return -std::numeric_limits<double>::quiet_NaN(); };
  opt.objective_model = objective;
  opt.timer.reset();
  // Two starts give two output lines each, a result and a stop reason, plus five header lines and
  // one selection line: 10 in all.
  const Mat starts{{0.5, 0.5}, {1.2, -0.2}};  // both predicted feasible
  const InfillSelection selection = opt.find_infill(starts);
  const auto& lines = f.console.lines;
  ASSERT_EQ(lines.size(), 10u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(lines[5 + 2 * i].find("success=False, feasible=True, nit=0, nfev=1, EI=nan, "), std::string::npos)
        << lines[5 + 2 * i];
    EXPECT_EQ(lines[6 + 2 * i],
              fmt::format("EGO:INFO   EI start 0{}/02: SLSQP stopped: NaN or infinite objective", i + 1));
  }
  EXPECT_FALSE(selection.used_successful_slsqp);
  EXPECT_EQ(selection.selection_label, "multistart point 01/02 (fallback LHS start)");
  EXPECT_EQ(selection.x_infill, Vec(starts.row(0).transpose()));
  // The sign-bit NaN must still print as "nan", not "-nan".
  EXPECT_EQ(lines[9].rfind("EGO:INFO Selected EI multistart point 01/02 (fallback LHS start): EI=nan; ", 0), 0u);
}

TEST(InfillSearch, Errors) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;
  install_surrogates(opt);
  opt.timer.reset();
  // An empty start matrix is rejected before anything is printed, as the next check confirms.
  expect_error<InfillSelectionError>([&] { opt.find_infill(Mat(0, 2)); },
                                     "No linearly feasible SLSQP start points were found.");
  EXPECT_TRUE(f.console.lines.empty());
  // Designs must have exactly 2 columns; three are rejected with ValueError rather than
  // InfillSelectionError.
  expect_error<ValueError>([&] { opt.find_infill(Mat::Zero(2, 3)); }, "A design must have 2 active coordinates; got 3.");
  // h predicted at -5 everywhere: no result and no start is predicted feasible.
  opt.constraint_models[0] = constant_surrogate(-5.0, 2);
  expect_error<InfillSelectionError>([&] { opt.find_infill(kStarts); },
                                     "SLSQP found no predicted-feasible infill design.");
}

TEST(InfillSearch, AnErrorInACallbackEndsTheSearchAtOnce) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;
  install_surrogates(opt);
  opt.timer.reset();
  auto failing = quadratic_surrogate(0.0, Vec{{1.0, 0.0}}, Vec::Zero(2));
  int calls = 0;
  // The third prediction of g throws; any call after it would push the count past 3.
  failing->mean = [&calls](const Vec& x) {
    if (++calls == 3) throw std::domain_error("prediction failed");
    return x(0);
  };
  opt.constraint_models[1] = failing;
  // The domain_error reaches the caller unchanged, not wrapped in an infill error.
  EXPECT_THROW(opt.find_infill(kStarts), std::domain_error);
  EXPECT_EQ(calls, 3);
  // No per-start line is printed before the exception escapes.
  for (const std::string& line : f.console.lines) EXPECT_EQ(line.find("EI start"), std::string::npos);
}

// Forwards the four predictions of a model, hiding its type.
class Forwarding final : public SurrogateModel {
 public:
  // Wraps a shared model and forwards each of the six calls unchanged, so results equal the inner
  // model's while the object is no longer a Kriging.
  explicit Forwarding(std::shared_ptr<SurrogateModel> inner) : inner_(std::move(inner)) {}
  void set_training_values(const Mat& x, const Mat& y) override { inner_->set_training_values(x, y); }
  void train() override { inner_->train(); }
  Mat predict_values(const Mat& x) const override { return inner_->predict_values(x); }
  Mat predict_variances(const Mat& x) const override { return inner_->predict_variances(x); }
  Mat predict_derivatives(const Mat& x, int k) const override { return inner_->predict_derivatives(x, k); }
  Mat predict_variance_gradient(const Mat& x) const override { return inner_->predict_variance_gradient(x); }

 private:
  std::shared_ptr<SurrogateModel> inner_;
};

TEST(InfillSearch, KrigingsCombinedPredictionGivesTheSameSearch) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;
  install_surrogates(opt);
  // A Kriging model of the objective on a few designs of the equality row.
  const Mat x{{0.5, 0.5}, {-0.5, 1.5}, {1.2, -0.2}, {0.0, 1.0}, {1.5, -0.5}, {-1.0, 2.0}};
  Mat y(x.rows(), 1);
  for (Eigen::Index i = 0; i < x.rows(); ++i) y(i, 0) = std::sin(2 * x(i, 0)) + 0.3 * x(i, 1) * x(i, 1);
  auto kriging = std::make_shared<Kriging>(opt.model.xlimits);
  kriging->set_training_values(x, y);
  kriging->train();
  // The sample objectives are replaced with Kriging training values, which changes the EI
  // reference for this test.
  opt.samples.objective_data = {y(0, 0), y(1, 0), y(2, 0)};
  opt.timer.reset();

  // Each start moves by (0.05, -0.05): it stays on the equality row but no longer coincides with a
  // training design.
  const Mat starts = kStarts + Mat::Constant(4, 2, 0.05) * Eigen::Vector2d(1, -1).asDiagonal();
  opt.objective_model = kriging;
  const InfillSelection combined = opt.find_infill(starts);
  const std::vector<std::string> combined_lines(f.console.lines.begin(), f.console.lines.end());
  // Clearing the log lets the second search's lines be indexed from 0 again.
  f.console.lines.clear();
  opt.objective_model = std::make_shared<Forwarding>(kriging);
  const InfillSelection separate = opt.find_infill(starts);
  ASSERT_EQ(f.console.lines.size(), combined_lines.size());
  for (std::size_t i = 5; i < 9; ++i) {  // start lines up to the time
    const auto cut = [](const std::string& line) { return line.substr(0, line.find(", cumulative")); };
    EXPECT_EQ(cut(f.console.lines[i]), cut(combined_lines[i]));
  }
  EXPECT_EQ(separate.selection_label, combined.selection_label);
  // The designs must agree within 1e-8, not bit for bit, which leaves room for round-off between
  // the two prediction paths.
  EXPECT_LT((separate.x_infill - combined.x_infill).norm(), 1e-8);
}

TEST(InfillRanking, LargestFirstStableAndNonFiniteLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Finite EIs are ranked largest first, ties in input order: 2 before 4 for 3.0, then 0 (1.0) and
  // 5 (-0.5). Non-finite values come last in input order, NaN at 1 and then inf at 3, even though
  // inf is the largest.
  EXPECT_EQ(rank_by_ei({1.0, nan, 3.0, inf, 3.0, -0.5}), (std::vector<std::size_t>{2, 4, 0, 5, 1, 3}));
  // An empty EI list gives an empty ranking without error.
  EXPECT_EQ(rank_by_ei({}), std::vector<std::size_t>{});
}

}  // namespace
}  // namespace tarnwick::ego
