#include "tarnwick/base/ego/evaluation/history_record.h"

#include <gtest/gtest.h>

#include "support/fake_problem.h"
#include "tarnwick/base/ego/evaluation/history_value.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

using json = nlohmann::json;
using testing::array;

DesignVarEntry entry(const std::string& name, Shape shape, std::initializer_list<double> template_values,
                     std::initializer_list<bool> active) {
  DesignVarEntry out;
  out.name = name;
  out.shape = std::move(shape);
  out.template_values = array(template_values).values;
  out.active = Mask(static_cast<Eigen::Index>(active.size()));
  Eigen::Index i = 0;
  for (bool flag : active) out.active(i++) = flag;
  return out;
}

// A scalar x, a two-entry y whose second entry is fixed at 0.5, objective f.
ProblemModel xy_model() {
  ProblemModel model;
  model.objective_name = std::string("f");
  model.design_vars = {entry("x", {}, {0.0}, {true}), entry("y", {2}, {0.0, 0.5}, {true, false})};
  return model;
}

Evaluation evaluation(double objective, std::vector<std::pair<std::string, std::vector<double>>> constraints) {
  Evaluation out;
  out.objective = objective;
  for (auto& [name, values] : constraints)
    out.constraint_values.emplace_back(name, Eigen::Map<Eigen::VectorXd>(values.data(), values.size()));
  return out;
}

TEST(HistoryRecord, SuccessfulDoeSampleOfTheRunningExample) {
  const Evaluation result = evaluation(4.5, {{"g", {0.1}}, {"h", {1.0, 2.0}}});
  const json record = build_history_record(xy_model(), 3, Eigen::Vector2d(1.25, -0.75), result, "doe", true);
  const json expected = {
      {"sample_id", 3}, {"source", "doe"}, {"status", "success"}, {"design_vector", {1.25, -0.75}},
      {"design_variables", {{"x", 1.25}, {"y", {-0.75, 0.5}}}}, {"objective", {{"f", 4.5}}},
      {"constraints", {{"g", 0.1}, {"h", {1.0, 2.0}}}}, {"feasible", true}};
  EXPECT_EQ(record, expected);
}

TEST(HistoryRecord, FailedInfillSampleHasOnlyFiveMembers) {
  const json record = build_history_record(xy_model(), 4, Eigen::Vector2d(2.0, 0.25), std::nullopt, "infill", true);
  const json expected = {{"sample_id", 4}, {"source", "infill"}, {"status", "failed"}, {"design_vector", {2.0, 0.25}},
                         {"design_variables", {{"x", 2.0}, {"y", {0.25, 0.5}}}}};
  EXPECT_EQ(record, expected);
}

TEST(HistoryRecord, ShapesOfDesignVariablesAndTheSingleCoordinateVector) {
  ProblemModel model;
  model.objective_name = std::string("f");
  model.design_vars = {entry("m", {2, 3}, {0, 0, 7.5, 0, 0, 0}, {true, true, false, true, true, true})};
  const json record = build_history_record(model, 0, (Eigen::VectorXd(5) << 1, 2, 3, 4, 5).finished(),
                                           evaluation(1.0, {}), "unknown", false);
  EXPECT_EQ(record["design_variables"], json({{"m", {{1.0, 2.0, 7.5}, {3.0, 4.0, 5.0}}}}));
  EXPECT_EQ(record["constraints"], json::object());
  EXPECT_EQ(record["feasible"], false);
  EXPECT_EQ(record["source"], "unknown");

  model.design_vars = {entry("s", {1}, {0.0}, {true})};
  const json single = build_history_record(model, 0, Eigen::VectorXd::Constant(1, 2.0), std::nullopt, "doe", false);
  EXPECT_EQ(single["design_vector"], json::array({2.0}));
  EXPECT_EQ(single["design_variables"]["s"], json(2.0));
}

TEST(HistoryRecord, DesignThatDoesNotFillTheActiveEntriesIsRefused) {
  for (const Eigen::VectorXd& x : {Eigen::VectorXd(Eigen::VectorXd::Zero(1)), Eigen::VectorXd(Eigen::VectorXd::Zero(3))})
    EXPECT_THROW(build_history_record(xy_model(), 0, x, std::nullopt, "doe", false), ValueError) << x.size();
}

TEST(HistoryValue, OneElementIsANumberAnythingElseFollowsTheShape) {
  struct Case {
    NdArray value;
    json expected;
  };
  const std::vector<Case> cases = {
      {NdArray::scalar(3.0), 3.0},
      {array({2.5}), 2.5},
      {array({1, 1}, {7.0}), 7.0},
      {array({2, 2}, {1, 2, 3, 4}), {{1.0, 2.0}, {3.0, 4.0}}},
      {array({3}, {1, 2, 3}), {1.0, 2.0, 3.0}},
      {array({2, 1, 2}, {1, 2, 3, 4}), json::array({json::array({{1.0, 2.0}}), json::array({{3.0, 4.0}})})},
      {NdArray{{0}, Eigen::VectorXd(0)}, json::array()},
      {NdArray{{2, 0}, Eigen::VectorXd(0)}, json::array({json::array(), json::array()})},
      {NdArray{{0, 2}, Eigen::VectorXd(0)}, json::array()},
  };
  for (const Case& c : cases) {
    const json value = serialize_history_value(c.value);
    EXPECT_EQ(value, c.expected) << value.dump();
    if (c.value.size() == 1) {
      EXPECT_TRUE(value.is_number_float());
    }
  }
  EXPECT_THROW(serialize_history_value(NdArray{{3}, Eigen::VectorXd::Zero(2)}), ValueError);
}

}  // namespace
}  // namespace tarnwick::ego
