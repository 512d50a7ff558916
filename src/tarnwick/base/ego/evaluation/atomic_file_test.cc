#include "tarnwick/base/ego/evaluation/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/scratch_dir.h"
#include "tarnwick/base/ego/evaluation/history_file.h"
#include "tarnwick/base/ego/evaluation/json_reader.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

using json = nlohmann::json;
using testing::ScratchDir;

// A record of some weight, so that one rewrite takes a while.
json weighty_record(int id) {
  json vector = json::array();
  for (int k = 0; k < 40; ++k) vector.push_back(id + k / 64.0);
  return {{"sample_id", id}, {"source", "doe"}, {"status", "failed"}, {"design_vector", vector}};
}

// What the writer in the child process tells the test, through shared memory.
struct WriterProgress {
  std::atomic<long> completed{0};  ///< records in the last write that completed
  std::atomic<long> starting{0};   ///< records in the write under way
};

// The writer's life in a child process: take over the file, then record one
// sample after another, each time replacing the file by the whole ledger
// (the steps of write_history, with the replacement announced). It runs
// until it is killed.
[[noreturn]] void rewrite_for_ever(const std::string& path, WriterProgress& progress) {
  std::vector<json> records = load_history_records(path).records;
  for (int round = 0; round < 100000; ++round) {
    records.push_back(weighty_record(static_cast<int>(records.size())));
    const std::string text = history_file_text(20, 40, records);
    progress.starting.store(static_cast<long>(records.size()));
    replace_file_atomically(path, text);
    progress.completed.store(static_cast<long>(records.size()));
  }
  ::_exit(0);
}

std::size_t temporary_files_in(const std::string& directory) {
  std::size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator(directory))
    count += item.path().filename().string().find(".tmp-") != std::string::npos;
  return count;
}

// Kills the writer at varied moments of a file replacement, each time
// restarting it on what it left: the file must always parse and hold, in
// order, every record of the last write that completed, plus at most the
// one whose write was under way.
TEST(AtomicFile, WriterKilledAtAnyMomentLeavesAWholeLedger) {
  ScratchDir dir;
  const std::string path = dir.file("ego_history.json");
  void* shared = ::mmap(nullptr, sizeof(WriterProgress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* progress = new (shared) WriterProgress;

  // A ledger of some length to start with, so that a replacement takes a while.
  std::vector<json> seed;
  for (int i = 0; i < 300; ++i) seed.push_back(weighty_record(i));
  const std::string seed_text = history_file_text(20, 40, seed);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  replace_file_atomically(path, seed_text);
  const auto replace_time = Clock::now() - start;

  long kept = static_cast<long>(seed.size());
  for (int round = 0; round < 24; ++round) {
    progress->completed.store(kept);
    progress->starting.store(kept);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) rewrite_for_ever(path, *progress);
    // A few writes in, then somewhere within or just after one replacement.
    const long target = kept + 1 + round % 3;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (progress->starting.load() < target && Clock::now() < deadline) std::this_thread::yield();
    std::this_thread::sleep_for(replace_time * (0.125 * (round % 12)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";

    const LoadedHistory loaded = load_history_records(path);
    ASSERT_FALSE(loaded.unreadable) << "round " << round;
    const long done = progress->completed.load();
    const auto held = static_cast<long>(loaded.records.size());
    EXPECT_TRUE(held == done || held == done + 1) << "round " << round << ": " << held << " vs " << done;
    ASSERT_GE(held, kept);
    for (long i = 0; i < held; ++i) ASSERT_EQ(loaded.records[i], weighty_record(static_cast<int>(i)));
    kept = held;
  }
  EXPECT_GT(kept, static_cast<long>(seed.size()));
  std::cout << "records kept: " << kept << ", replacements cut short: " << temporary_files_in(dir.path()) << "\n";
  remove_stale_temporaries(path);
  EXPECT_EQ(temporary_files_in(dir.path()), 0);
  ::munmap(shared, sizeof(WriterProgress));
}

TEST(AtomicFile, OnlyOtherWritersTemporariesAreStale) {
  ScratchDir dir;
  const std::string path = dir.file("ego_history.json");
  const std::string own = path + ".tmp-" + std::to_string(::getpid()) + "-5";
  const std::vector<std::string> kept{own, path + ".tmp-12-", path + ".tmp-x-1", path + ".tmp-1-1.json",
                                      dir.file("other.json.tmp-12-0"), path};
  for (const auto& name : kept) testing::write_bytes(name, "x");
  testing::write_bytes(path + ".tmp-12-0", "x");
  testing::write_bytes(path + ".tmp-99999999-17", "x");
  remove_stale_temporaries(path);
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(name)) << name;
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp-12-0"));
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp-99999999-17"));
}

TEST(AtomicFile, MovingAsideNeverOverwrites) {
  ScratchDir dir;
  const std::string path = dir.file("ledger");
  EXPECT_EQ(move_file_aside(path, ".old"), std::nullopt);
  for (const std::string& expected : {path + ".old", path + ".old.1", path + ".old.2"}) {
    testing::write_bytes(path, expected);
    EXPECT_EQ(move_file_aside(path, ".old"), expected);
  }
  for (const std::string& name : {path + ".old", path + ".old.1", path + ".old.2"})
    EXPECT_EQ(testing::read_bytes(name), name);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A fixed place keeps every write in the file it was fixed to, whatever
// happens to the names meanwhile; nothing is written where they lead now.
TEST(AtomicFile, AFixedPlaceOutlivesItsNames) {
  struct Case {
    const char* what;
    std::function<void(ScratchDir&)> meanwhile;
    std::string written;  ///< where the write lands, relative to the scratch folder
  };
  const Case cases[] = {
      {"the link re-pointed to another folder's file",
       [](ScratchDir& d) {
         std::filesystem::remove(d.file("run/ego_history.json"));
         std::filesystem::create_symlink(d.file("other/ego_history.json"), d.file("run/ego_history.json"));
       },
       "store/h.json"},
      {"the folder renamed and another made under its name",
       [](ScratchDir& d) {
         std::filesystem::rename(d.file("store"), d.file("store.old"));
         std::filesystem::create_directory(d.file("store"));
       },
       "store.old/h.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    for (const char* folder : {"run", "store", "other"}) std::filesystem::create_directory(dir.file(folder));
    testing::write_bytes(dir.file("other/ego_history.json"), "another run's");
    std::filesystem::create_symlink("../store/h.json", dir.file("run/ego_history.json"));
    const std::string path = dir.file("run/ego_history.json");
    const FilePlace place = fix_file_place(path);
    EXPECT_EQ(place.file(), dir.file("store/h.json"));
    c.meanwhile(dir);
    replace_file_atomically(place, "this run's", path);
    EXPECT_EQ(testing::read_bytes(dir.file(c.written)), "this run's");
    EXPECT_EQ(testing::read_bytes(dir.file("other/ego_history.json")), "another run's");
    EXPECT_FALSE(std::filesystem::exists(dir.file("store/h.json")) && c.written != "store/h.json");
  }
}

// The temporary file's name keeps its length however many writes there
// are: a name that leaves room for the first leaves room for every one, and
// one that does not is refused before the first.
TEST(AtomicFile, TheTemporaryNameKeepsItsLength) {
  ScratchDir dir;
  const std::size_t temporary_part = std::string(".tmp--0000000000").size() + std::to_string(::getpid()).size();
  const std::string fitting(255 - temporary_part, 'h');
  const FilePlace place = fix_file_place(dir.file(fitting));
  require_replaceable(place, 100);
  for (int write = 0; write < 12; ++write) replace_file_atomically(place, std::to_string(write), place.file());
  EXPECT_EQ(testing::read_bytes(dir.file(fitting)), "11");
  const FilePlace longer = fix_file_place(dir.file(fitting + "h"));
  try {
    require_replaceable(longer, 100);
    ADD_FAILURE() << "a name without room for its temporary file was not refused";
  } catch (const OSError& error) {
    EXPECT_EQ(error.error_number(), ENAMETOOLONG);
  }
}

}  // namespace
}  // namespace tarnwick::ego
