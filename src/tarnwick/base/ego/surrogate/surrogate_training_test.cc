// Training the surrogates of one iteration, with models that record what
// they were given.

#include "tarnwick/base/ego/surrogate/surrogate_training.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/fake_surrogate.h"
#include "support/infill_fixture.h"

namespace tarnwick::ego {
namespace {

using namespace testing;
using Vec = Eigen::VectorXd;

// Tests train_surrogate_models with a factory that returns constant fake surrogates and keeps
// every model and design space it hands out, so the tests can check identity, training data, call
// counts and console lines. record appends one sample to all four parallel sample lists, which the
// trainer reads by the same index.
struct Factory {
  std::vector<std::shared_ptr<FakeSurrogate>> built;
  std::vector<Eigen::MatrixXd> design_spaces;
  SurrogateFactory make() {
    return [this](const Eigen::MatrixXd& xlimits) {
      design_spaces.push_back(xlimits);
      // The same shared pointer is kept and returned, so the optimizer's stored models can be
      // compared with built by identity.
      built.push_back(constant_surrogate(0.0, xlimits.rows()));
      return built.back();
    };
  }
};

void record(EgoOptimizer& opt, Vec x, double objective, Vec terms, bool feasible) {
  opt.samples.x_data.push_back(std::move(x));
  opt.samples.objective_data.push_back(objective);
  opt.samples.constraint_data.push_back(std::move(terms));
  opt.samples.feasible_data.push_back(feasible);
}

TEST(SurrogateTraining, OneModelPerResponseOnEverySample) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;  // terms h[0], g[0]
  // Resetting the timer keeps the elapsed time near zero, which the "time=0.0" prefix check below
  // relies on.
  opt.timer.reset();
  record(opt, Vec{{0.1, 0.2}}, 1.5, Vec{{10, 20}}, true);
  record(opt, Vec{{0.3, 0.4}}, 2.5, Vec{{11, 21}}, false);
  Factory factory;
  train_surrogate_models(opt, factory.make());

  // Three models: the objective first, then h[0] and g[0] in term order, so built[2] is the model
  // of g[0].
  ASSERT_EQ(factory.built.size(), 3u);
  EXPECT_EQ(opt.objective_model, factory.built[0]);
  ASSERT_EQ(opt.constraint_models.size(), 2u);
  EXPECT_EQ(opt.constraint_models[1], factory.built[2]);
  for (const auto& model : factory.built) {
    EXPECT_EQ(model->trained, 1);
    EXPECT_EQ(model->x_train, (Eigen::MatrixXd{{0.1, 0.2}, {0.3, 0.4}}));
  }
  for (const auto& space : factory.design_spaces) EXPECT_EQ(space, opt.model.xlimits);
  EXPECT_EQ(factory.built[0]->y_train, (Eigen::MatrixXd{{1.5}, {2.5}}));
  // Each term's targets are its entry of the recorded constraint vectors: 10 and 11 for h[0], 20
  // and 21 for g[0].
  EXPECT_EQ(factory.built[1]->y_train, (Eigen::MatrixXd{{10}, {11}}));
  EXPECT_EQ(factory.built[2]->y_train, (Eigen::MatrixXd{{20}, {21}}));

  const auto& lines = f.console.lines;
  // Seven lines: a start and a completion line for each of the three models, plus the final
  // summary.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "EGO:INFO Training objective Kriging model with 2 samples...");
  EXPECT_EQ(lines[1].rfind("EGO:INFO Objective Kriging training complete: cumulative iteration time=0.0", 0), 0u);
  EXPECT_EQ(lines[2], "EGO:INFO Training nonlinear Kriging model 1/2 (h[0])...");
  EXPECT_EQ(lines[3].rfind("EGO:INFO Nonlinear Kriging training complete (h[0]): cumulative iteration time=", 0), 0u);
  EXPECT_EQ(lines[4], "EGO:INFO Training nonlinear Kriging model 2/2 (g[0])...");
  EXPECT_EQ(lines[6].rfind("EGO:INFO All surrogate training complete: cumulative iteration time=", 0), 0u);
  EXPECT_EQ(lines[6].substr(lines[6].size() - 2), " s");
  EXPECT_EQ(f.console.flushed, std::vector<bool>(7, true));
}

TEST(SurrogateTraining, FewerThanTwoSamplesChangeNothing) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;
  opt.timer.reset();
  Factory factory;
  // Fails with zero samples, then with one; the second sample, recorded after the last attempt, is
  // never trained on.
  for (int samples = 0; samples < 2; ++samples) {
    expect_error<RuntimeError>([&] { train_surrogate_models(opt, factory.make()); },
                               "At least two successful analyses are required.");
    record(opt, Vec{{0.1, 0.2}}, 1.5, Vec{{10, 20}}, true);
  }
  EXPECT_TRUE(factory.built.empty());
  EXPECT_TRUE(f.console.lines.empty());
  EXPECT_FALSE(opt.objective_model);
}

TEST(SurrogateTraining, WithoutTermsOnlyTheObjective) {
  InfillFixture f;
  EgoOptimizer& opt = *f.optimizer;
  opt.timer.reset();
  opt.model.nonlinear_terms.clear();
  // This stale model must vanish, since the list is cleared even when no term exists.
  opt.constraint_models = {constant_surrogate(0.0, 2)};  // an earlier training's
  record(opt, Vec{{0.1, 0.2}}, 1.5, Vec(), true);
  record(opt, Vec{{0.3, 0.4}}, 2.5, Vec(), true);
  Factory factory;
  train_surrogate_models(opt, factory.make());
  EXPECT_TRUE(opt.constraint_models.empty());
  // Only the objective's two lines and the summary.
  EXPECT_EQ(f.console.lines.size(), 3u);
}

}  // namespace
}  // namespace tarnwick::ego
