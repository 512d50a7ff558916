// A stop request found by the interrupt check leaves each long native
// computation at once as a HostInterrupt, wherever in its loops the check
// finds it (inside the likelihood search's optimizer, the sampler's exchange
// loop, an SLSQP iteration): nothing takes it for a failure of the
// computation and goes on.

#include "tarnwick/base/ego/problem/native_phase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tarnwick/base/ego/problem/errors.h"
#include "tarnwick/base/ego/sampling/conditional_lhs.h"
#include "tarnwick/base/ego/surrogate/kriging.h"
#include "tarnwick/base/ego/surrogate/slsqp.h"

namespace tarnwick::ego {
namespace {

// Counts the checks; the check numbered stop_at (0: none) raises the
// interrupt. Installed for the object's lifetime.
class CountingCheck {
 public:
  explicit CountingCheck(int stop_at) : stop_at_(stop_at) {
    set_interrupt_check([this] {
      if (++calls_ == stop_at_) throw HostInterrupt("KeyboardInterrupt", nullptr);
    });
  }
  ~CountingCheck() { set_interrupt_check({}); }
  int calls() const { return calls_; }

 private:
  int stop_at_;
  int calls_ = 0;
};

void train_kriging() {
  Eigen::MatrixXd box(3, 2);
  box << 0, 1, 0, 1, 0, 1;
  // The same data at every call: the calls' counts of checks are compared.
  std::mt19937 generator(7);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const Eigen::MatrixXd x = Eigen::MatrixXd::NullaryExpr(30, 3, [&] { return uniform(generator); });
  const Eigen::MatrixXd y = (x.col(0).array() * 6.0).sin().matrix() + x.col(1).cwiseAbs2() - x.col(2);
  Kriging model(box);
  model.set_training_values(x, y);
  model.train();
}

void sample(const std::string& criterion) {
  Eigen::MatrixXd box(4, 2);
  box << 0, 1, -1, 1, 0, 5, 2, 3;
  conditional_lhs(sampler_setup(box, LinearModel{}), 12, 7, criterion, {});
}

void minimize_rosenbrock() {
  SlsqpProblem p;
  p.objective = [](const Eigen::VectorXd& x) {
    return 100 * std::pow(x(1) - x(0) * x(0), 2) + std::pow(1 - x(0), 2);
  };
  p.gradient = [](const Eigen::VectorXd& x) {
    return Eigen::VectorXd{{-400 * x(0) * (x(1) - x(0) * x(0)) - 2 * (1 - x(0)), 200 * (x(1) - x(0) * x(0))}};
  };
  p.lower = Eigen::VectorXd::Constant(2, -2.0);
  p.upper = Eigen::VectorXd::Constant(2, 2.0);
  minimize_slsqp(p, Eigen::VectorXd{{-1.2, 1.0}}, {1e-10, 100});
}

TEST(Interruption, NativeComputationsStopAtTheCheckThatFindsARequest) {
  struct Case {
    std::string what;
    std::function<void()> compute;
  };
  const std::vector<Case> cases{
      {"Kriging training", train_kriging},
      {"ESE sampling", [] { sample("ese"); }},
      {"centred maximin sampling", [] { sample("cm"); }},
      {"SLSQP", minimize_rosenbrock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int checks = 0;
    {
      CountingCheck uninterrupted(0);
      c.compute();
      checks = uninterrupted.calls();
    }
    ASSERT_GE(checks, 3) << "the computation looks for requests as it goes";
    for (const int stop_at : {1, checks / 2 + 1, checks}) {
      CountingCheck check(stop_at);
      EXPECT_THROW(c.compute(), HostInterrupt) << "stop at check " << stop_at;
      EXPECT_EQ(check.calls(), stop_at) << "no check after the request";
    }
  }
}

}  // namespace
}  // namespace tarnwick::ego
