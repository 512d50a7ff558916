// The reader against Python's json.load on the same files, run as a
// subprocess (/usr/bin/python3): what one accepts the other accepts with the
// same value, and what one refuses the other refuses with the same message.

#include "tarnwick/base/ego/evaluation/json_reader.h"

#include <gtest/gtest.h>

#include "support/python_oracle.h"
#include "support/scratch_dir.h"
#include "tarnwick/base/ego/evaluation/json_writer.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

using testing::ScratchDir;

// "OK <value as json.dump writes it>" or "ERR <message>".
std::string outcome_of_reader(const std::string& path) {
  // Only ValueError is caught, so an OSError still fails the test. Accepted values are printed
  // with python_json_text so that they match the indented, key-sorted form json.dumps prints on
  // the Python side.
  try {
    return "OK " + python_json_text(read_python_json_file(path));
  } catch (const ValueError& error) {
    return std::string("ERR ") + error.what();
  }
}

std::vector<std::string> outcomes_of_python(const std::vector<std::string>& paths) {
  // One script reads every path in turn, so a single interpreter run yields one outcome per
  // document, each ended by a NUL byte.
  std::string script =
      "import json, sys\n"
      "for path in [";
  for (const auto& path : paths) script += "'" + path + "',";
  script +=
      "]:\n"
      "    try:\n"
      "        with open(path, encoding='utf-8') as f:\n"
      "            out = 'OK ' + json.dumps(json.load(f), indent=2, sort_keys=True)\n"
      "    except ValueError as e:\n"
      "        out = 'ERR ' + str(e)\n"
      "    sys.stdout.write(out + '\\0')\n";
  const std::string text = testing::run_python(script);
  std::vector<std::string> out;
  // Each NUL closes one outcome. Text after the last NUL is dropped, and it is empty because every
  // outcome is written with a NUL after it.
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  return out;
}

TEST(JsonReader, AgreesWithPythonOnAcceptedAndRefusedFiles) {
  // Each document is written to its own file and judged by both readers. No expected message is
  // spelled out here; only agreement with Python is checked.
  const std::vector<std::string> documents = {
      // accepted
      "{\"b\": [1, 2.5, -0, -0.0, 1E400, -1e400, 1e-400, 3e-324, 18446744073709551615, -9223372036854775808],"
      " \"a\": {\"x\": null, \"y\": true, \"z\": false}}",
      "[NaN, Infinity, -Infinity]", "{\"a\": 1, \"a\": 2}", " \t\r\n 7 \r\n",
      "\"\\u00e9\\u00E9 \\ud83d\\ude00 \\ud800 \\udc00x \\ud83d\\u0041 \\\" \\\\ \\/ \\b\\f\\n\\r\\t\"",
      "\"\xc3\xa9 \xf0\x9f\x98\x80 \x7f\"", "[]", "{}", "[[[]]]",
      // refused by the parser
      "", " ", "[", "[1,", "[1,]", "[1 2]", "[1,2", "{", "{\"a\"", "{\"a\":", "{\"a\":1,}", "{\"a\" 1}", "{1:2}",
      "{\"a\":1 \"b\":2}", "{\"a\":1,", "\"abc", "\"abc\\", "\"a\\x\"", "\"a\\u12\"", "\"a\\u12G4\"",
      "\"a\\ud800\\u12G4 \"", "\"a\x01b\"", "01", "1.", "1e", "1e+", "-", "-a", "nul", "tru", "[-]", "1 2",
      "[1]\n x", "[1,\r\n2,\r  x]", "\"\\u1234", "\xef\xbb\xbf{}",
      // refused by the UTF-8 codec
      "\xff", "[\"\xc3\"]", "\"\xe4\xb8\x41\"", "\"\xe4\x41\"", "\"\xe4\xb8", "\"\xed\xa0\x80\"", "\"\xf4\x90\x80\x80\"",
      "\"\xc0\xaf\"", "\"\xe0\x80\x80\""};
  ScratchDir dir;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    paths.push_back(dir.file("case" + std::to_string(i) + ".json"));
    testing::write_bytes(paths.back(), documents[i]);
  }
  const std::vector<std::string> expected = outcomes_of_python(paths);
  // Guards the per-index comparison below, which would otherwise read past the end of a short list
  // from Python.
  ASSERT_EQ(expected.size(), documents.size());
  for (std::size_t i = 0; i < documents.size(); ++i)
    EXPECT_EQ(outcome_of_reader(paths[i]), expected[i]) << "document: " << documents[i];
}

TEST(JsonReader, RefusesDeepNestingWithoutExhaustingTheStack) {
  // nested(n) is n opening brackets followed by n closing ones.
  const auto nested = [](int depth) { return std::u32string(depth, U'[') + std::u32string(depth, U']'); };
  // Exactly kMaxJsonDepth levels are accepted and one more is refused. The 200000 case must be
  // stopped by the depth check rather than by running out of stack.
  EXPECT_NO_THROW(parse_python_json(nested(kMaxJsonDepth)));
  EXPECT_THROW(parse_python_json(nested(kMaxJsonDepth + 1)), ValueError);
  EXPECT_THROW(parse_python_json(nested(200000)), ValueError);
}

// Python keeps such integers exact; here they become the nearest double.
TEST(JsonReader, IntegersBeyondSixtyFourBitsBecomeDoubles) {
  const nlohmann::json value = parse_python_json(U"[123456789012345678901234567890, -9223372036854775809]");
  // The 30-digit value exceeds the unsigned 64-bit range, so to_integer falls back to strtod. The
  // second value is one below the int64 minimum.
  EXPECT_DOUBLE_EQ(value[0].get<double>(), 1.2345678901234568e29);
  EXPECT_TRUE(value[1].is_number_float());
}

TEST(JsonReader, MissingFileRaisesOsErrorNamingIt) {
  ScratchDir dir;
  try {
    read_python_json_file(dir.file("absent.json"));
    FAIL() << "no error";
  } catch (const OSError& error) {
    // Expects the errno and path wording of Python's OSError for a missing file.
    EXPECT_EQ(std::string(error.what()), "[Errno 2] No such file or directory: '" + dir.file("absent.json") + "'");
  }
}

}  // namespace
}  // namespace tarnwick::ego
