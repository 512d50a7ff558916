// Rank 0's memory of analysed designs: actual feasibility, the sample
// histories with their ledger records, the failed designs and the
// known-design test.

#include <gtest/gtest.h>

#include <limits>

#include "support/expect_error.h"
#include "support/optimizer_world.h"
#include "tarnwick/base/ego/evaluation/json_reader.h"

namespace tarnwick::ego {
namespace {

using json = nlohmann::json;
using testing::array;
using testing::constraint_meta;
using testing::design_var_meta;
using testing::FakeProblem;
using testing::objective_meta;
using testing::SoloOptimizer;

// A NaN compares false with everything, so no bound test can fail on it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const MetaField kNone = MetaField::none_field();

// x in [0, 1]^2 (so normalized distances are plain distances), objective f,
// and the given constraints with their current values.
FakeProblem problem_with(MetaList constraints, std::map<std::string, NdArray> values) {
  // Both coordinates lie in [0, 1], so normalized distances equal plain differences.
  FakeProblem p;
  p.dvs = {design_var_meta("x", MetaField::of(0.0), MetaField::of(1.0))};
  p.objs = {objective_meta("f")};
  p.cons = std::move(constraints);
  p.values = std::move(values);
  p.values["x"] = array({0.5, 0.5});
  p.values["f"] = array({0.0});
  return p;
}

Evaluation evaluation(double objective, std::vector<std::pair<std::string, Eigen::VectorXd>> values) {
  return Evaluation{objective, std::move(values)};
}

Eigen::VectorXd vec(std::initializer_list<double> values) { return array(values).values; }

// As these cases set it, the allowance is 1e-3 for targets of magnitude up to 1 and grows in
// proportion beyond that (0.1 at 100, 0.2 at -200, 1.0 at 1000).
TEST(ActualFeasibility, NonlinearEntriesWithinTheirAllowance) {
  struct Case {
    std::string what;
    MetaField lower, upper, equals;
    Eigen::VectorXd value;
    bool feasible;
  };
  // ±1e30 leaves that side open; the cases below show that even ±1e20 counts as no bound.
  auto open = [] { return MetaField::of(-1e30); };
  auto top = [] { return MetaField::of(1e30); };
  auto at = [](double v) { return MetaField::of(v); };
  // A lower and upper bound close enough to count as equal become one equality at the lower value.
  // For example, 1001.000003 is 1.000003 from 1000, over the allowance of 1.0, so it fails. Bounds
  // of 0 and 2e-8 stay one-sided: 0.0010000005 exceeds 2e-8 by 0.00098, within 1e-3, so it passes.
  const std::vector<Case> cases{
      {"upper 100: 0.05 above passes", open(), at(100), kNone, vec({100.05}), true},
      {"upper 100: 0.2 above fails", open(), at(100), kNone, vec({100.2}), false},
      {"lower 0.5: half the allowance below passes", at(0.5), top(), kNone, vec({0.4995}), true},
      {"lower 0.5: twice the allowance below fails", at(0.5), top(), kNone, vec({0.498}), false},
      {"equals 0: 0.9 of the allowance either side passes", open(), top(), at(0.0), vec({0.0009, -0.0009}), true},
      {"equals 0: 1.1 of the allowance above fails", open(), top(), at(0.0), vec({0.0011}), false},
      {"equals 0: 1.1 of the allowance below fails", open(), top(), at(0.0), vec({-0.0011}), false},
      {"equals -200: 0.15 above passes", open(), top(), at(-200), vec({-199.85}), true},
      {"equals -200: 0.25 below fails", open(), top(), at(-200), vec({-200.25}), false},
      // 1.000003 beyond the target: within the upper bound's own allowance and
      // within 1.000005 of the target, but not within the target's 1.0.
      {"1000 and 1000.005 are an equality at 1000", at(1000), at(1000.005), kNone, vec({1001.000003}), false},
      {"1 and 1.00002 are two one-sided bounds", at(1), at(1.00002), kNone, vec({1.00101}), true},
      {"0 and 1e-9 are an equality at 0", at(0), at(1e-9), kNone, vec({0.0010000005}), false},
      {"0 and 2e-8 are two one-sided bounds", at(0), at(2e-8), kNone, vec({0.0010000005}), true},
      {"a lower bound at -1e20 is open", at(-1e20), at(1), kNone, vec({-1e25}), true},
      {"an upper bound at 1e20 is open", at(0), at(1e20), kNone, vec({1e25}), true},
      {"the second of three entries fails", open(), at(1), kNone, vec({0.5, 2, 0.5}), false},
      {"a NaN value proves no violation", at(0), at(1), kNone, vec({kNaN}), true},
      // (a NaN bound is refused when the optimizer is constructed)
  };
  // Each case builds its own optimizer, so no constraint or sample carries over from one case to
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const NdArray value = NdArray::vector(c.value);
    // The fourth argument false makes g nonlinear, so only its analysed values decide.
    SoloOptimizer solo(problem_with({constraint_meta("g", c.lower, c.upper, false, c.equals)}, {{"g", value}}));
    // x sits in the middle of the box, so the box test never decides these cases.
    EXPECT_EQ(solo.optimizer->is_evaluation_feasible(vec({0.5, 0.5}), evaluation(0.0, {{"g", c.value}})),
              c.feasible);
  }
}

// The linear rows are judged by the affine model at x (here c = x0 <= 0.5),
// never by the linear values the analysis produced.
TEST(ActualFeasibility, LinearRowsAreJudgedByTheAffineModelFirst) {
  struct Case {
    std::string what;
    bool with_nonlinear;
    Eigen::VectorXd x;
    double analysed_c, g;
    bool feasible;
  };
  const std::vector<Case> cases{
      {"no nonlinear constraint: the linear test alone", false, vec({0.5005, 0.9}), 0.0, 0.0, true},
      {"the affine model violated beyond its allowance", true, vec({0.502, 0.0}), 0.0, 0.0, false},
      {"analysed linear values out of bounds do not count", true, vec({0.2, 0.0}), 99.0, 0.0, true},
      {"linear passes, nonlinear fails", true, vec({0.2, 0.0}), 0.2, 2.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MetaList constraints{constraint_meta("c", MetaField::of(-1e30), MetaField::of(0.5), true)};
    if (c.with_nonlinear) constraints.push_back(constraint_meta("g", MetaField::of(-1e30), MetaField::of(1.0)));
    // These are the problem's current values; the verdict comes from the evaluation passed in and
    // the affine model.
    SoloOptimizer solo(problem_with(constraints, {{"c", array({0.0})}, {"g", array({0.0})}}));
    // The model gives c = x0 with upper bound 0.5. So x0 = 0.5005 is 0.0005 over, inside the
    // allowance, and passes, while 0.502 is 0.002 over and fails.
    solo.optimizer->linear.affine =
        AffineModel{Eigen::RowVector2d(1, 0), vec({0}), vec({-kInf}), vec({0.5})};
    std::vector<std::pair<std::string, Eigen::VectorXd>> values{{"c", vec({c.analysed_c})}};
    if (c.with_nonlinear) values.emplace_back("g", vec({c.g}));
    EXPECT_EQ(solo.optimizer->is_evaluation_feasible(c.x, evaluation(0.0, values)), c.feasible);
  }
}

// g (three entries) and h nonlinear, c linear between them; every bound
// <= 1, so h = 2 is infeasible.
FakeProblem recording_problem() {
  // With every upper bound at 1, an h of 2 exceeds 1 + 0.001 and makes the sample infeasible.
  return problem_with({constraint_meta("g", MetaField::of(-1e30), MetaField::of(1.0)),
                       constraint_meta("c", MetaField::of(-1e30), MetaField::of(1.0), true),
                       constraint_meta("h", MetaField::of(-1e30), MetaField::of(1.0))},
                      {{"g", array({0, 0, 0})}, {"c", array({0.0})}, {"h", array({0.0})}});
}

// Only h varies, so h alone decides whether the recorded sample is feasible.
Evaluation recorded(double f, double h) {
  return evaluation(f, {{"g", vec({0.1, 0.2, 0.3})}, {"c", vec({0.4})}, {"h", vec({h})}});
}

// Only successes enter the four sample lists. Failed designs are kept once each. The ledger gets
// one record per saved call, whatever its outcome.
TEST(SampleRecording, HistoriesFailedDesignsAndLedgerGrowTogether) {
  SoloOptimizer solo(recording_problem());
  EgoOptimizer& o = *solo.optimizer;
  Eigen::VectorXd x1 = vec({0.1, 0.2});
  const Eigen::VectorXd x2 = vec({0.3, 0.4}), x3 = vec({0.5, 0.5}), x4 = vec({0.6, 0.6}), x5 = vec({0.7, 0.7}),
                        x6 = vec({0.8, 0.8}), x7 = vec({0.9, 0.9});

  EXPECT_TRUE(o.record_evaluation(x1, recorded(1.0, 0.5), "baseline"));
  // The expected x_data below still holds 0.1, so the optimizer stored its own copy.
  x1(0) = 0.99;  // the caller's array is not the stored one
  EXPECT_FALSE(o.record_evaluation(x2, recorded(2.0, 2.0), "doe"));  // recorded all the same
  EXPECT_FALSE(o.record_evaluation(x3, std::nullopt, "doe"));
  // x3 is already remembered as failed, so failed_x_data does not grow, but the ledger records
  // this attempt too.
  EXPECT_FALSE(o.record_evaluation(x3, std::nullopt, "infill"));      // remembered once, recorded twice
  // With save_history false, the sample is kept but no ledger record is written; x4 is absent from
  // the expected ledger.
  EXPECT_TRUE(o.record_evaluation(x4, recorded(4.0, 0.5), "doe", false));
  o.record_failed_design(x5, "doe", false);
  // Without a source, the record says "unknown", and history is saved by default.
  EXPECT_TRUE(o.record_evaluation(x6, recorded(6.0, 0.5)));
  o.record_failed_design(x7);

  const SampleHistory& s = o.samples;
  EXPECT_EQ(s.x_data, (std::vector<Eigen::VectorXd>{vec({0.1, 0.2}), x2, x4, x6}));
  EXPECT_EQ(s.objective_data, (std::vector<double>{1, 2, 4, 6}));
  // Each sample's vector holds g's three entries and then h; the linear c gets no slot.
  EXPECT_EQ(s.constraint_data[0], vec({0.1, 0.2, 0.3, 0.5}));  // g's entries, then h: no linear value
  EXPECT_EQ(s.constraint_data[1], vec({0.1, 0.2, 0.3, 2.0}));
  EXPECT_EQ(s.constraint_data.size(), 4u);
  EXPECT_EQ(s.feasible_data, (std::vector<bool>{true, false, true, true}));
  // x5 is remembered even though its ledger record was skipped.
  EXPECT_EQ(s.failed_x_data, (std::vector<Eigen::VectorXd>{x3, x5, x7}));

  struct Expected {
    std::string source, status;
    Eigen::VectorXd x;
  };
  // Six records, not eight: x4 and x5 were recorded without history.
  const std::vector<Expected> ledger{{"baseline", "success", vec({0.1, 0.2})}, {"doe", "success", x2},
                                     {"doe", "failed", x3},   {"infill", "failed", x3},
                                     {"unknown", "success", x6}, {"unknown", "failed", x7}};
  ASSERT_EQ(o.ledger.records.size(), ledger.size());
  for (std::size_t i = 0; i < ledger.size(); ++i) {
    const json& record = o.ledger.records[i];
    // The id is the ledger length at the time of appending, so it matches the record's position.
    EXPECT_EQ(record["sample_id"], i);
    EXPECT_EQ(record["source"], ledger[i].source) << i;
    EXPECT_EQ(record["status"], ledger[i].status) << i;
    EXPECT_EQ(record["design_vector"], json(std::vector<double>(ledger[i].x.begin(), ledger[i].x.end()))) << i;
    EXPECT_EQ(record.contains("objective"), ledger[i].status == "success") << i;
  }
  // A success keeps every constraint, the linear one included, and the verdict.
  EXPECT_EQ(o.ledger.records[1]["constraints"], json({{"g", {0.1, 0.2, 0.3}}, {"c", 0.4}, {"h", 2.0}}));
  EXPECT_EQ(o.ledger.records[1]["objective"], json({{"f", 2.0}}));
  EXPECT_EQ(o.ledger.records[1]["feasible"], false);
  // The file on disk mirrors the in-memory records after the last append.
  EXPECT_EQ(read_python_json_file(o.ledger.history_file)["samples"], json(o.ledger.records));
}

// Before the affine model exists (the baseline is recorded before its
// derivatives are asked for), the linear rows are judged by their analysed
// values; once it exists, the verdict is judged again, and the record and
// the file follow it.
TEST(SampleRecording, ABaselineRecordedBeforeTheAffineModelIsJudgedAgainByIt) {
  struct Case {
    std::string what;
    double analysed_c, model_c;
    bool before, after;
  };
  const std::vector<Case> cases{
      {"analysed c beyond its bound, the model within it", 1.5, 0.1, false, true},
      {"analysed c within its bound, the model beyond it", 0.4, 1.5, true, false},
      {"both within", 0.4, 0.1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoloOptimizer solo(recording_problem());
    EgoOptimizer& o = *solo.optimizer;
    const Evaluation analysed =
        evaluation(1.0, {{"g", vec({0.1, 0.2, 0.3})}, {"c", vec({c.analysed_c})}, {"h", vec({0.5})}});
    EXPECT_EQ(o.record_evaluation(vec({0.1, 0.2}), analysed, "baseline"), c.before);
    // A zero gradient makes the model's c the constant model_c at every x, judged against the
    // upper bound 1.0.
    o.linear.affine = AffineModel{Eigen::RowVector2d(0, 0), vec({c.model_c}), vec({-kInf}), vec({1.0})};
    // This writes the record and the file only when the verdict changes; in the "both within" case
    // the file from the first record must still match.
    o.judge_last_sample_again(vec({0.1, 0.2}), analysed);
    EXPECT_EQ(o.samples.feasible_data, std::vector<bool>{c.after});
    EXPECT_EQ(o.ledger.records.back()["feasible"], c.after);
    EXPECT_EQ(read_python_json_file(o.ledger.history_file)["samples"], json(o.ledger.records));
  }
}

// Every value is looked up before anything is appended, so a failed lookup leaves all four lists,
// the ledger and the file untouched.
TEST(SampleRecording, AnEvaluationThatDoesNotFitChangesNothing) {
  struct Case {
    std::string what;
    Evaluation evaluation;
    std::function<void(const std::function<void()>&)> expect;
  };
  const std::vector<Case> cases{
      {"h is missing", evaluation(1.0, {{"g", vec({0.1, 0.2, 0.3})}, {"c", vec({0.4})}}),
       [](const auto& call) { testing::expect_error<KeyError>(call, "'h'"); }},
      {"g is one entry short", evaluation(1.0, {{"g", vec({0.1, 0.2})}, {"c", vec({0.4})}, {"h", vec({0.5})}}),
       [](const auto& call) {
         // g's third entry is a nonlinear term with index 2, but g has only two values here.
         testing::expect_error<IndexError>(call, "index 2 is out of bounds for axis 0 with size 2");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SoloOptimizer solo(recording_problem());
    EgoOptimizer& o = *solo.optimizer;
    c.expect([&] { o.record_evaluation(vec({0.1, 0.2}), c.evaluation, "doe"); });
    EXPECT_TRUE(o.samples.x_data.empty());
    EXPECT_TRUE(o.samples.objective_data.empty());
    EXPECT_TRUE(o.samples.constraint_data.empty());
    EXPECT_TRUE(o.samples.feasible_data.empty());
    EXPECT_TRUE(o.ledger.records.empty());
    // No file appears, since append_history_record was never reached.
    EXPECT_FALSE(std::filesystem::exists(o.ledger.history_file));
  }
}

// Same design: normalized distance strictly below 1e-10. Coordinates span
// [0, 1], so distances along x0 are plain differences.
TEST(KnownDesigns, SameDesignMeansADistanceBelow1e10) {
  const Eigen::VectorXd origin = vec({0.0, 0.5});
  const Eigen::VectorXd at_limit = vec({1e-10, 0.5}), inside = vec({5e-11, 0.5});
  SoloOptimizer solo(recording_problem());
  EgoOptimizer& o = *solo.optimizer;
  // Exact equality holds because the unit range leaves the difference unscaled.
  ASSERT_EQ(o.normalized_distance(at_limit, origin), 1e-10);
  ASSERT_EQ(o.normalized_distance(inside, origin), 5e-11);

  struct Case {
    std::string what;
    std::vector<Eigen::VectorXd> successes, failures;
    Eigen::VectorXd point;
    bool known;
  };
  const std::vector<Case> cases{
      {"nothing recorded", {}, {}, origin, false},
      {"a successful sample", {vec({0.9, 0.9}), origin}, {}, origin, true},
      {"a failed design only", {vec({0.9, 0.9})}, {origin}, origin, true},
      {"exactly 1e-10 away", {origin}, {origin}, at_limit, false},
      {"5e-11 away", {origin}, {}, inside, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same optimizer is reused, and each case overwrites both lists before asking.
    o.samples.x_data = c.successes;
    o.samples.failed_x_data = c.failures;
    EXPECT_EQ(o.is_known_point(c.point), c.known);
  }

  // Failed designs are remembered once by the same rule.
  o.samples.failed_x_data = {origin};
  // inside lies 5e-11 from origin, so it counts as already known and is not appended.
  o.record_failed_design(inside, "infill", false);
  EXPECT_EQ(o.samples.failed_x_data.size(), 1u);
  // at_limit lies 1e-10 away, which is not below the threshold, so it is appended as a new failed
  // design.
  o.record_failed_design(at_limit, "infill", false);
  EXPECT_EQ(o.samples.failed_x_data, (std::vector<Eigen::VectorXd>{origin, at_limit}));
}

}  // namespace
}  // namespace tarnwick::ego
