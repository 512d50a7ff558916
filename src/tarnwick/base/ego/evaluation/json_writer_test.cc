// The writer against Python's own json module, run as a subprocess
// (/usr/bin/python3): every case must come out byte for byte the same.

#include "tarnwick/base/ego/evaluation/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "support/python_oracle.h"
#include "tarnwick/base/ego/evaluation/history_file.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

using json = nlohmann::json;
using testing::python_literal;
using testing::run_python;

// Python's json.dump(value, f, indent=2, sort_keys=True) of each value,
// separated by a NUL byte (which the ASCII-only output never holds).
std::vector<std::string> python_dumps(const std::vector<json>& values) {
  // Each value becomes one Python literal in a list, so a single interpreter run dumps them all in
  // order.
  std::string script = "import json, sys\nvalues = [\n";
  for (const json& value : values) script += python_literal(value) + ",\n";
  script +=
      "]\nfor v in values:\n"
      "    json.dump(v, sys.stdout, indent=2, sort_keys=True)\n"
      "    sys.stdout.write('\\0')\n";
  std::vector<std::string> out;
  const std::string text = run_python(script);
  // Each NUL ends one dump. Anything after the last NUL is dropped, and it is empty because every
  // dump is written with a NUL after it.
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Each entry exercises one part of the format: record-like objects with nested arrays, empty and
// nested containers, integers at the 64-bit limits, and doubles near the notation switch and the
// range limits. Non-finite numbers are covered too, as are keys and texts that need escaping or
// that sort differently by code point.
std::vector<json> record_table() {
  const json success = {
      {"sample_id", 3}, {"source", "doe"}, {"status", "success"}, {"design_vector", {1.25, -0.75}},
      {"design_variables", {{"x", 1.25}, {"y", {-0.75, 0.5}}}}, {"objective", {{"f", 4.5}}},
      {"constraints", {{"g", 0.1}, {"h", {1.0, 2.0}}}}, {"feasible", true}};
  const json failed = {{"sample_id", 4}, {"source", "infill"}, {"status", "failed"}, {"design_vector", {2.0, 0.25}},
                       {"design_variables", {{"x", 2.0}, {"y", {0.25, 0.5}}}}};
  const json containers = {{"empty_list", json::array()}, {"empty_object", json::object()},
                           {"nested", {json::array(), {json::array()}, json::object(), {{"k", json::array()}}}},
                           {"matrix", {{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}}}};
  const json scalars = {
      {"integers", {0, -1, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                    std::numeric_limits<std::uint64_t>::max()}},
      {"others", {true, false, nullptr}},
      {"doubles", {0.0, -0.0, 1.0, -2.5, 0.1, 0.3, 1.0 / 3.0, 100.0, 123456.789, 1e-4, 1e-5, 9.999e-5,
                   0.00012345, 1e15, 1e16, 1.5e16, 1234567890123456.0, 9999999999999998.0, 12345678901234567.0,
                   1e22, 1e23, 1e100, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308, -1e-300}},
      {"non_finite", {kNaN, kInf, -kInf}}};
  const json texts = {
      {"B", "upper"}, {"a", "lower"}, {"a b", "blank"}, {"\xc3\xa9", "e acute"}, {"\xf0\x9f\x98\x80", "emoji"},
      {"\xef\xbf\xbf", "last of the plane"}, {"\xed\xa0\x80", "lone surrogate"}, {"\x7f", "delete"},
      {"quoted", "\"q\" \\ / \n\r\t\b\f \x01\x1f \xe2\x80\xa8 \xf0\x9f\x98\x80 \xed\xb0\x80"}};
  // Bare top-level scalars and empty containers check that nothing is written around a lone value.
  return {success, failed, containers, scalars, texts, json(2.5), json("top"), json::array(), json::object()};
}

TEST(JsonWriter, MatchesPythonByteForByte) {
  const std::vector<json> table = record_table();
  const std::vector<std::string> expected = python_dumps(table);
  ASSERT_EQ(expected.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(python_json_text(table[i]), expected[i]) << "case " << i;
}

TEST(JsonWriter, HistoryFileTextMatchesPython) {
  const std::vector<json> records = {record_table()[0], record_table()[1], json(7), json("not a record")};
  // Runs once with no samples and once with all four entries. This covers both an empty "samples"
  // list and entries that are not records.
  for (std::size_t count : {std::size_t{0}, records.size()}) {
    const std::vector<json> samples(records.begin(), records.begin() + count);
    const json payload = {{"n_doe", 20}, {"active_design_dimension", 2}, {"samples", samples}};
    EXPECT_EQ(history_file_text(20, 2, samples), python_dumps({payload}).at(0));
  }
}

// Shortest round-trip digits and the switch between fixed and scientific
// notation, over random bit patterns and random short decimals.
TEST(JsonWriter, FloatReprMatchesPythonOnRandomDoubles) {
  // A fixed seed makes every run test the same values.
  std::mt19937_64 random(12345);
  std::vector<double> values;
  while (values.size() < 3000) {
    const std::uint64_t bits = random();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // Bit patterns that decode to NaN or infinity are skipped, since their spelling involves no
    // digits.
    if (std::isfinite(x)) values.push_back(x);
  }
  // Decimal exponents from -8 to 20 straddle the switch points at -4 and 16, where fixed and
  // scientific notation trade places.
  std::uniform_int_distribution<int> digits(1, 999999), exponent(-8, 20);
  for (int i = 0; i < 3000; ++i) values.push_back(digits(random) * std::pow(10.0, exponent(random)));
  std::string script = "vals = [";
  for (double x : values) script += python_literal(json(x)) + ",";
  // json.dumps of a lone float prints its repr, one value per line.
  script += "]\nimport json\nprint('\\n'.join(json.dumps(v) for v in vals))\n";
  const std::string text = run_python(script);
  std::size_t start = 0;
  for (double x : values) {
    const std::size_t end = text.find('\n', start);
    // ASSERT stops the loop once Python's output runs out of lines, instead of reading past it.
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(python_float_repr(x), text.substr(start, end - start));
    start = end + 1;
  }
}

TEST(JsonWriter, RefusesTextThatIsNotUtf8) {
  // Bytes that are not UTF-8 must raise ValueError whether they appear in a value or, below, in a
  // key, since both pass through the same string writer.
  for (const char* bad : {"\xff", "abc\xc3", "\xc0\xaf", "\xf4\x90\x80\x80"})
    EXPECT_THROW(python_json_text(json{{"k", bad}}), ValueError) << bad;
  EXPECT_THROW(python_json_text(json{{std::string("\xfe"), 1}}), ValueError);
}

}  // namespace
}  // namespace tarnwick::ego
