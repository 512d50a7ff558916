#include "tarnwick/base/ego/evaluation/doe_restart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "support/hand_built_model.h"
#include "support/scratch_dir.h"
#include "tarnwick/base/ego/evaluation/json_writer.h"

namespace tarnwick::ego {
namespace {

using json = nlohmann::json;
using testing::design_entry;
using testing::ScratchDir;

const std::string kCount = "Saved DOE count does not match the current n_doe.";
const std::string kDimension = "Saved DOE design dimension does not match the current problem.";
const std::string kSampleList = "DOE history JSON does not contain a sample list.";
const std::string kExactly = "Saved DOE history does not contain exactly n_doe successful DOE samples.";
const std::string kMissing = "Saved DOE history is missing design, objective, or constraint values.";
const std::string kVariables = "Saved DOE design variables or their sizes do not match the current problem.";
const std::string kLayout = "Saved DOE designs do not match the current fixed entries or order of the design variables.";
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Two initial samples over two coordinates (a scalar x and a two-entry y
// whose second entry is fixed at 0.25), objective f, constraints g (one
// entry) and h (two entries).
std::vector<DesignVarEntry> xy_variables() {
  return {design_entry("x", {}, {0.0}), design_entry("y", {2}, {0.0, 0.25}, {true, false})};
}

RestartExpectation expectation() { return {2, 2, "f", {{"g", 1}, {"h", 2}}, xy_variables()}; }

json doe_record(double tag) {
  return {{"source", "doe"}, {"status", "success"}, {"design_vector", {tag, 0.5}},
          {"design_variables", {{"x", tag}, {"y", {0.5, 0.25}}}}, {"objective", {{"f", 1.0}}},
          {"constraints", {{"g", 0.5}, {"h", {1.0, 2.0}}}}, {"feasible", true}};
}

json file_with(json samples, json n_doe = 2, json dimension = 2) {
  return {{"n_doe", std::move(n_doe)}, {"active_design_dimension", std::move(dimension)}, {"samples", std::move(samples)}};
}

// The second record of an otherwise valid file, changed at one place.
json with_second(const std::function<void(json&)>& change) {
  json second = doe_record(2);
  change(second);
  return file_with({doe_record(1), second});
}

SavedDoe validate_text(const std::string& text, const RestartExpectation& expected = expectation()) {
  ScratchDir dir;
  testing::write_bytes(dir.file("ego_history.json"), text);
  return load_saved_doe(dir.file("ego_history.json"), expected);
}

TEST(DoeRestart, EachDefectGivesItsMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  auto text = [](const json& file) { return python_json_text(file); };
  const std::vector<Case> cases = {
      {"", "DOE history JSON could not be read: Expecting value: line 1 column 1 (char 0)"},
      {"{\"n_doe\": 2,", "DOE history JSON could not be read: Expecting property name enclosed in double quotes: "
                         "line 1 column 13 (char 12)"},
      {"\xff", "DOE history JSON could not be read: 'utf-8' codec can't decode byte 0xff in position 0: invalid "
               "start byte"},
      {"[]", "DOE history JSON is not a dictionary."},
      {text({{"active_design_dimension", 2}, {"samples", json::array()}}), kCount},
      {text(file_with({}, 3)), kCount},
      {text(file_with({}, nullptr)), kCount},
      {text(file_with({}, {2})), kCount},
      {text(file_with({}, {{"n", 2}})), kCount},
      {text(file_with({}, "2.0")), kCount},
      {text(file_with({}, "two")), kCount},
      {text(file_with({}, kNaN)), kCount},
      {text(file_with({}, kInf)), kCount},
      {text({{"n_doe", 2}, {"samples", json::array()}}), kDimension},
      {text(file_with({}, 2, 3)), kDimension},
      {text(file_with({}, 2, nullptr)), kDimension},
      {text(file_with({}, 2, -kInf)), kDimension},
      {text({{"n_doe", 2}, {"active_design_dimension", 2}}), kExactly},
      {text(file_with({{"0", doe_record(1)}})), kSampleList},
      {text(file_with({doe_record(1)})), kExactly},
      {text(file_with({doe_record(1), doe_record(2), doe_record(3)})), kExactly},
      {text(with_second([](json& r) { r["design_vector"] = {2.0}; })), kMissing},
      {text(with_second([](json& r) { r["design_vector"] = {2.0, "0.5"}; })), kMissing},
      {text(with_second([](json& r) { r["design_vector"] = {2.0, kNaN}; })), kMissing},
      {text(with_second([](json& r) { r["design_vector"] = {2.0, true}; })), kMissing},
      {text(with_second([](json& r) { r.erase("constraints"); })), kMissing},
      {text(with_second([](json& r) { r["constraints"] = json::array(); })), kMissing},
      {text(with_second([](json& r) { r["constraints"].erase("h"); })), kMissing},
      {text(with_second([](json& r) { r["constraints"]["h"] = {1.0}; })), kMissing},
      {text(with_second([](json& r) { r["constraints"]["h"] = json::parse("[[1.0], [2.0], [3.0]]"); })), kMissing},
      {text(with_second([](json& r) { r["constraints"]["h"] = json::parse("[[1.0], [null]]"); })), kMissing},
      {text(with_second([](json& r) { r["constraints"]["h"] = {json::array({1.0}), json::array({kNaN})}; })), kMissing},
      {text(with_second([](json& r) { r["constraints"]["g"] = json::parse("[[]]"); })), kMissing},
      {text(with_second([](json& r) { r["constraints"]["g"] = nullptr; })), kMissing},
      {text(with_second([](json& r) { r["constraints"]["g"] = kInf; })), kMissing},
      {text(with_second([](json& r) { r["objective"] = {{"other", 1.0}}; })), kMissing},
      {text(with_second([](json& r) { r["objective"]["f"] = kNaN; })), kMissing},
      {text(with_second([](json& r) { r["objective"]["f"] = "1.0"; })), kMissing},
      {text(with_second([](json& r) { r["objective"] = 1.0; })), kMissing},
      {text(with_second([](json& r) { r.erase("design_variables"); })), kVariables},
      {text(with_second([](json& r) { r["design_variables"] = json::array({2.0, 0.5, 0.25}); })), kVariables},
      {text(with_second([](json& r) { r["design_variables"]["z"] = 1.0; })), kVariables},
      {text(with_second([](json& r) { r["design_variables"]["y"] = {0.5}; })), kVariables},
      {text(with_second([](json& r) { r["design_variables"]["y"] = {0.5, 0.25, 0.25}; })), kVariables},
      {text(with_second([](json& r) { r["design_variables"]["y"] = {0.5, 0.3}; })), kLayout},
      {text(with_second([](json& r) { r["design_variables"]["x"] = 9.0; })), kLayout},
      {text(with_second([](json& r) { r["design_variables"]["y"] = {{0.5}, {0.25}}; })), kLayout},
  };
  for (const Case& c : cases) {
    const SavedDoe result = validate_text(c.text);
    EXPECT_FALSE(result.first) << c.text;
    EXPECT_EQ(result.second, c.message) << c.text;
  }
}

// The saved samples of a run whose design variables were laid out otherwise
// than today's: each saved design_vector would stand for another design.
TEST(DoeRestart, ADesignVectorIsNeverReadAgainstAnotherLayout) {
  struct Case {
    std::string what;
    std::vector<DesignVarEntry> today;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the fixed entry of y moved", {design_entry("x", {}, {0.0}), design_entry("y", {2}, {0.25, 0.0}, {false, true})},
       kLayout},
      {"the moved fixed entry keeps the saved value", {design_entry("x", {}, {0.0}),
                                                       design_entry("y", {2}, {0.5, 0.0}, {false, true})}, kLayout},
      {"the fixed entry has another value", {design_entry("x", {}, {0.0}),
                                             design_entry("y", {2}, {0.0, 0.3}, {true, false})}, kLayout},
      {"declared in the other order", {xy_variables()[1], xy_variables()[0]}, kLayout},
      {"x renamed", {design_entry("z", {}, {0.0}), xy_variables()[1]}, kVariables},
      {"y grown", {design_entry("x", {}, {0.0}), design_entry("y", {3}, {0.0, 0.25, 0.25}, {true, false, false})},
       kVariables},
      {"w added", {xy_variables()[0], xy_variables()[1], design_entry("w", {}, {0.0})}, kVariables},
  };
  const std::string text = python_json_text(file_with({doe_record(1), doe_record(2)}));
  for (const Case& c : cases) {
    RestartExpectation expected = expectation();
    expected.design_vars = c.today;
    EXPECT_EQ(validate_text(text, expected), SavedDoe(std::nullopt, c.message)) << c.what;
  }
  // A variable whose every entry is fixed has no coordinate, only its value.
  json w_first = doe_record(1), w_second = doe_record(2);
  w_first["design_variables"]["w"] = w_second["design_variables"]["w"] = 0.5;
  const std::string with_w = python_json_text(file_with({w_first, w_second}));
  for (const double w : {0.5, 0.7}) {
    RestartExpectation expected = expectation();
    expected.design_vars.push_back(design_entry("w", {}, {w}, {false}));
    const SavedDoe result = validate_text(with_w, expected);
    EXPECT_EQ(result.first.has_value(), w == 0.5) << "wholly fixed w = " << w;
    if (w != 0.5) {
      EXPECT_EQ(result.second, kLayout);
    }
  }
  // Values compare as numbers: a hand-written 1 stands for 1.0.
  json first = doe_record(1);
  first["design_variables"]["x"] = 1;
  EXPECT_TRUE(validate_text(python_json_text(file_with({first, doe_record(2)}))).first);
}

TEST(DoeRestart, NoRegularFileAtThePath) {
  ScratchDir dir;
  const std::string path = dir.file("ego_history.json");
  EXPECT_EQ(load_saved_doe(path, expectation()), SavedDoe(std::nullopt, "No DOE history JSON was found."));
  std::filesystem::create_directory(path);
  EXPECT_EQ(load_saved_doe(path, expectation()), SavedDoe(std::nullopt, "No DOE history JSON was found."));
}

// Baseline, infill and foreign elements are passed over, and so are the DOE
// records of earlier runs; the saved initial samples come back whole, in file
// order.
TEST(DoeRestart, ReturnsTheSuccessfulInitialSamplesInFileOrder) {
  json baseline = doe_record(0);
  baseline["source"] = "baseline";
  json failed = doe_record(9);
  failed["status"] = "failed";
  json infill = doe_record(8);
  infill["source"] = "infill";
  json second = doe_record(2);
  second["constraints"]["retired"] = "anything";
  second["constraints"]["g"] = {0.5};
  const json file = file_with({failed, json{{"source", "doe"}}, baseline, doe_record(1), 7, "doe", infill, nullptr,
                               json{{"status", "success"}}, second, infill});
  ScratchDir dir;
  const std::string path = dir.file("ego_history.json");
  testing::write_bytes(path, python_json_text(file));
  const SavedDoe result = load_saved_doe(path, expectation());
  ASSERT_TRUE(result.first);
  EXPECT_EQ(*result.first, std::vector<json>({doe_record(1), second}));
  EXPECT_EQ(result.second, "Loaded 2 saved DOE samples from " + path + ".");
}

// Files as runs leave them, one letter a record: b baseline, d a successful
// and f a failed DOE analysis, i an infill. Each run's records follow its own
// baseline record; the top-level n_doe is that of the run that wrote last.
TEST(DoeRestart, OnlyTheLastDoeIsReusedAndOnlyWhenWhole) {
  const std::string kLarger = "Saved DOE history's last DOE holds more than n_doe designs, some of them failed.";
  struct Case {
    std::string records;
    long long saved_n_doe;
    long long n_doe;
    std::vector<int> reused;  ///< positions of the records reused, or empty
    std::string message;      ///< when nothing is reused
  };
  const std::vector<Case> cases = {
      {"bdd", 2, 2, {1, 2}, ""},                        // one run; killed after its DOE or without iterations
      {"bddiibib", 2, 2, {1, 2}, ""},                   // then restarts that reused it
      {"bddbb", 2, 2, {1, 2}, ""},                      // restarts that ended before an infill record
      {"dd", 2, 2, {0, 1}, ""},                         // written without a baseline record
      {"bddd", 4, 2, {}, kCount},                       // a DOE of 4 stopped after 3, then n_doe 2
      {"bddibdd", 4, 4, {}, kExactly},                  // a whole DOE of 2, then a DOE of 4 stopped after 2
      {"bddibdd", 4, 2, {}, kCount},
      {"bdibd", 2, 2, {}, kExactly},                    // a new DOE of 2 stopped after 1: no rows of two runs
      {"bdfibddi", 2, 2, {5, 6}, ""},                   // a DOE with a failed design, then a whole one
      {"bddibddi", 2, 2, {5, 6}, ""},                   // two whole DOEs: the last
      {"bddibdddibddi", 2, 2, {10, 11}, ""},
      {"bddibd", 2, 2, {}, kExactly},                   // an earlier whole DOE does not stand in for the last
      {"bdfi", 2, 2, {}, kExactly},
      {"bdfdib", 2, 2, {}, kLarger},                    // a DOE of 3 with a failed design
      {"bddibff", 2, 2, {}, kExactly},
      {"bib", 2, 2, {}, kExactly},
  };
  for (const Case& c : cases) {
    json samples = json::array();
    for (std::size_t k = 0; k < c.records.size(); ++k) {
      json record = doe_record(static_cast<double>(k));
      if (c.records[k] == 'b') record["source"] = "baseline";
      if (c.records[k] == 'i') record["source"] = "infill";
      if (c.records[k] == 'f') record["status"] = "failed";
      samples.push_back(std::move(record));
    }
    RestartExpectation expected = expectation();
    expected.n_doe = c.n_doe;
    const SavedDoe result = judge_saved_doe(file_with(samples, c.saved_n_doe), "h.json", expected);
    const std::string what = c.records + ", saved n_doe " + std::to_string(c.saved_n_doe) + ", n_doe " +
                             std::to_string(c.n_doe);
    if (c.reused.empty()) {
      EXPECT_EQ(result, SavedDoe(std::nullopt, c.message)) << what;
      continue;
    }
    std::vector<json> wanted;
    for (const int k : c.reused) wanted.push_back(doe_record(k));
    EXPECT_EQ(result, SavedDoe(wanted, "Loaded 2 saved DOE samples from h.json.")) << what;
  }
}

TEST(DoeRestart, CountsConvertAsPythonIntDoes) {
  for (const json& n_doe : {json(2), json(2.9), json("2"), json(" +2\n"), json("0_2")}) {
    const SavedDoe result = validate_text(python_json_text(file_with({doe_record(1), doe_record(2)}, n_doe, "2")));
    EXPECT_TRUE(result.first) << n_doe << ": " << result.second;
  }
  EXPECT_EQ(saved_count(json(true)), 1);
  EXPECT_EQ(saved_count(json(-3.7)), -3);
  EXPECT_EQ(saved_count(json("1__0")), std::nullopt);
  EXPECT_EQ(saved_count(json("_1")), std::nullopt);
  EXPECT_EQ(saved_count(json("99999999999999999999")), std::nullopt);
}

// Nested lists hold a constraint's values in row order, whatever their
// nesting: what counts is the number of values.
TEST(DoeRestart, NestedConstraintValuesPass) {
  for (const char* h : {"[[1.0], [2.0]]", "[[1.0, 2.0]]", "[[[1.0]], [], [[2.0]]]"}) {
    for (const char* g : {"0.5", "[0.5]", "[[0.5]]"}) {
      const SavedDoe result = validate_text(python_json_text(with_second([&](json& r) {
        r["constraints"]["h"] = json::parse(h);
        r["constraints"]["g"] = json::parse(g);
      })));
      EXPECT_TRUE(result.first) << "h " << h << ", g " << g << ": " << result.second;
    }
  }
}

TEST(DoeRestart, RecordsWithEmptyConstraintsPassWhenTheProblemHasNone) {
  json first = doe_record(1), second = doe_record(2);
  first["constraints"] = second["constraints"] = json::object();
  RestartExpectation expected = expectation();
  expected.constraints.clear();
  const SavedDoe result = validate_text(python_json_text(file_with({first, second})), expected);
  EXPECT_TRUE(result.first) << result.second;
}

}  // namespace
}  // namespace tarnwick::ego
