#include "tarnwick/base/ego/evaluation/history_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <optional>

#include "support/scratch_dir.h"
#include "tarnwick/base/ego/evaluation/json_reader.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

using json = nlohmann::json;
using testing::names_in;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

struct CapturedConsole : Console {
  std::string text;
  void write(std::string_view line, bool) override { text += line; }
};

json record(int id) { return {{"sample_id", id}, {"source", "doe"}, {"status", "failed"}}; }

// A file that is not taken over says why.
TEST(HistoryLoading, TakesOverTheSampleListOrNothing) {
  struct Case {
    std::string content;           ///< "<dir>" for a directory, "<none>" for nothing at the path
    std::size_t records;
    std::string reason;            ///< "" when it is taken over
  };
  const std::string no_json = "it is not valid JSON: ";
  const std::vector<Case> cases = {
      {"<none>", 0, ""},
      {"<dir>", 0, ""},
      {"", 0, no_json + "Expecting value: line 1 column 1 (char 0)"},
      {"{\"n_doe\": 3, \"samples\": [{\"a\": 1}, ", 0,
       no_json + "Expecting value: line 1 column 36 (char 35)"},  // cut off by a crash
      {"{\"samples\": [\"\xff\"]}", 0,
       no_json + "'utf-8' codec can't decode byte 0xff in position 14: invalid start byte"},
      {"not json", 0, no_json + "Expecting value: line 1 column 1 (char 0)"},
      {"[{\"sample_id\": 0}]", 0, "its top level is not an object"},
      {"{\"n_doe\": 3}", 0, "it has no \"samples\" list"},
      {"{\"samples\": null}", 0, "it has no \"samples\" list"},
      {"{\"samples\": {\"0\": {}}}", 0, "it has no \"samples\" list"},
      {"{\"samples\": []}", 0, ""},
      {"{\"n_doe\": 99, \"active_design_dimension\": 7, \"samples\": [{\"sample_id\": 5}, 3, null, \"x\", [1]]}", 5,
       ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    const std::string path = dir.file("ego_history.json");
    if (c.content == "<dir>") std::filesystem::create_directory(path);
    else if (c.content != "<none>") write_bytes(path, c.content);
    const LoadedHistory loaded = load_history_records(path);
    EXPECT_EQ(loaded.records.size(), c.records) << c.content;
    EXPECT_EQ(loaded.unreadable, !c.reason.empty()) << c.content;
    EXPECT_EQ(loaded.reason, c.reason) << c.content;
  }
}

TEST(HistoryLoading, RecordsComeBackAsParsedWithoutRenumbering) {
  ScratchDir dir;
  const std::string path = dir.file("ego_history.json");
  write_bytes(path, "{\"samples\": [{\"sample_id\": 9, \"x\": NaN}, 3]}");
  const LoadedHistory loaded = load_history_records(path);
  ASSERT_EQ(loaded.records.size(), 2u);
  EXPECT_EQ(loaded.records[0]["sample_id"], 9);
  EXPECT_TRUE(std::isnan(loaded.records[0]["x"].get<double>()));
  EXPECT_EQ(loaded.records[1], 3);
}

// A readable file of another run keeps its records, first and unchanged,
// under the current run's numbers.
TEST(HistoryWriting, KeepsLoadedRecordsUnderTheCurrentTopLevel) {
  ScratchDir dir;
  Ledger ledger{dir.file("ego_history.json"), {}, false};
  write_bytes(ledger.history_file, "{\"n_doe\": 99, \"active_design_dimension\": 7, \"samples\": [{\"z\": 1, \"a\": 2}]}");
  LoadedHistory loaded = load_history_records(ledger.history_file);
  ledger.records = loaded.records;
  ledger.records.push_back(record(1));
  CapturedConsole console;
  write_history(ledger, 20, 2, console);
  const json file = read_python_json_file(ledger.history_file);
  EXPECT_EQ(file, json({{"n_doe", 20}, {"active_design_dimension", 2}, {"samples", {{{"z", 1}, {"a", 2}}, record(1)}}}));
  EXPECT_EQ(read_bytes(ledger.history_file), history_file_text(20, 2, ledger.records));
  EXPECT_EQ(console.text, "");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ego_history.json"});
}

TEST(HistoryWriting, UnreadableFileIsKeptUnderAnotherNameBeforeTheFirstWrite) {
  ScratchDir dir;
  const std::string path = dir.file("ego_history.json");
  write_bytes(path, "{\"samples\": [truncat");
  write_bytes(path + ".unreadable", "an earlier one");
  const LoadedHistory loaded = load_history_records(path);
  Ledger ledger{path, {}, loaded.unreadable, loaded.reason};
  ASSERT_TRUE(ledger.set_aside_before_first_write);

  CapturedConsole console;
  ledger.records.push_back(record(0));
  write_history(ledger, 20, 2, console);
  ledger.records.push_back(record(1));
  write_history(ledger, 20, 2, console);

  EXPECT_EQ(read_bytes(path + ".unreadable.1"), "{\"samples\": [truncat");
  EXPECT_EQ(read_bytes(path + ".unreadable"), "an earlier one");
  EXPECT_EQ(read_python_json_file(path)["samples"], json({record(0), record(1)}));
  EXPECT_EQ(console.text, "EGO:INFO The history file " + path +
                              " could not be taken over (it is not valid JSON: Expecting value: line 1 column 14 "
                              "(char 13)) and was kept as " + path + ".unreadable.1.\n");
  EXPECT_FALSE(ledger.set_aside_before_first_write);
}

// A file-size limit makes the write fail after the temporary file has been
// created and partly written.
TEST(HistoryWriting, FailedWriteLeavesThePreviousFileAndNamesThePath) {
  ScratchDir dir;
  Ledger ledger{dir.file("ego_history.json"), {record(0)}, false};
  CapturedConsole console;
  write_history(ledger, 20, 2, console);
  const std::string before = read_bytes(ledger.history_file);
  for (int i = 1; i < 200; ++i) ledger.records.push_back(record(i));

  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = saved;
  limited.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  std::string message;
  try {
    write_history(ledger, 20, 2, console);
  } catch (const OSError& error) {
    message = error.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(message, "[Errno 27] File too large: '" + ledger.history_file + "'");
  EXPECT_EQ(read_bytes(ledger.history_file), before);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"ego_history.json"});
}

// However the history file is reached, the file at the end of its links is
// written (an unreadable one kept beside itself first) and every link stays,
// so that folders sharing one file through links keep sharing it.
TEST(HistoryWriting, SymbolicLinksAreWrittenThroughAndKept) {
  struct Case {
    const char* what;
    std::string target;                        ///< what a link to runs/shared.json is made of
    std::optional<std::string> content;        ///< at runs/shared.json before; none: not made yet
    std::vector<std::string> runs_after;       ///< the names in runs/ afterwards
  };
  const std::string one_record = history_file_text(3, 1, {record(0)});
  const Case cases[] = {
      {"absolute link to a history file", "<dir>/runs/shared.json", one_record, {"shared.json"}},
      {"relative link to a file not made yet", "runs/shared.json", std::nullopt, {"shared.json"}},
      {"link to a link to a file not made yet", "chain", std::nullopt, {"shared.json"}},
      {"link to an unreadable file", "runs/shared.json", "{\"samples\": [trunc", {"shared.json", "shared.json.unreadable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("runs"));
    const std::string shared = dir.file("runs/shared.json");
    if (c.content) write_bytes(shared, *c.content);
    const std::string path = dir.file("ego_history.json");
    if (c.target == "chain") {
      std::filesystem::create_symlink("shared.json", dir.file("runs/link"));
      std::filesystem::create_symlink("runs/link", path);
    } else {
      std::filesystem::create_symlink(c.target == "runs/shared.json" ? c.target : shared, path);
    }
    const LoadedHistory loaded = load_history_records(path);
    Ledger ledger{path, loaded.records, loaded.unreadable, loaded.reason};
    CapturedConsole console;
    ledger.records.push_back(record(static_cast<int>(ledger.records.size())));
    write_history(ledger, 20, 2, console);

    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read_bytes(shared), history_file_text(20, 2, ledger.records));
    EXPECT_EQ(ledger.records.size(), c.content == one_record ? 2u : 1u);
    std::vector<std::string> runs_after = c.runs_after;
    if (c.target == "chain") runs_after.insert(runs_after.begin(), "link");
    EXPECT_EQ(names_in(dir.file("runs")), runs_after);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"ego_history.json", "runs"}));
    if (loaded.unreadable) {
      EXPECT_EQ(read_bytes(shared + ".unreadable"), *c.content);
      EXPECT_EQ(console.text, "EGO:INFO The history file " + path + " could not be taken over (" + loaded.reason +
                                  ") and was kept as " + shared + ".unreadable.\n");
    }
  }
}

}  // namespace
}  // namespace tarnwick::ego
