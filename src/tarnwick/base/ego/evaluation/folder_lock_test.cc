#include "tarnwick/base/ego/evaluation/folder_lock.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "support/expect_error.h"
#include "support/scratch_dir.h"

namespace tarnwick::ego {
namespace {

using testing::expect_error;
using testing::names_in;
using testing::ScratchDir;
using testing::write_bytes;

std::string held_message(const std::string& folder) {
  return "Another optimizer is working in the folder " + folder +
         " and may still rewrite its history file there; a second one would drop its records. Start this one "
         "in another folder or once that one has ended.";
}

// Each open of the lock file is a holder of its own, in one process as in two.
TEST(FolderLock, OneHolderAtATimeUntilReleased) {
  ScratchDir dir;
  const std::string history = dir.file("ego_history.json");
  FolderClaim first = claim_folder(history);
  ASSERT_TRUE(first.lock.held() && first.lock.folder_held());
  EXPECT_EQ(first.no_locks, "");
  EXPECT_EQ(first.folder_unlocked, "");
  expect_error<RuntimeError>([&] { claim_folder(history); }, held_message(dir.path()));

  FolderLock moved = std::move(first.lock);  // the lock goes with its owner
  EXPECT_FALSE(first.lock.held());
  expect_error<RuntimeError>([&] { claim_folder(history); }, held_message(dir.path()));
  moved.release();
  EXPECT_TRUE(claim_folder(history).lock.held());  // and given back when it goes
  EXPECT_TRUE(claim_folder(history).lock.held());

  ScratchDir other;
  FolderClaim here = claim_folder(history);
  EXPECT_TRUE(claim_folder(other.file("ego_history.json")).lock.held());
}

// The lock file is only a name in the folder: removed, renamed or replaced
// while a run holds it, a second claim there is still refused, and makes
// nothing; once the first lets go, the folder is free.
TEST(FolderLock, HoldsWhateverHappensToTheLockFile) {
  struct Case {
    const char* what;
    std::function<void(const std::string& lock_file)> change;
  };
  const Case cases[] = {
      {"removed", [](const std::string& lock) { std::filesystem::remove(lock); }},
      {"renamed", [](const std::string& lock) { std::filesystem::rename(lock, lock + ".old"); }},
      {"replaced by a new file", [](const std::string& lock) {
         write_bytes(lock + ".new", "");
         std::filesystem::rename(lock + ".new", lock);
       }},
      {"replaced by a folder", [](const std::string& lock) {
         std::filesystem::remove(lock);
         std::filesystem::create_directory(lock);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string history = dir.file("ego_history.json");
    FolderClaim first = claim_folder(history, 1000);
    c.change(folder_lock_file(history));
    const auto before = names_in(dir.path());
    expect_error<RuntimeError>([&] { claim_folder(history, 1000); }, held_message(dir.path()));
    expect_error<RuntimeError>([&] { claim_folder(history, 1000); }, held_message(dir.path()));
    EXPECT_EQ(names_in(dir.path()), before);
    first.lock.release();
    std::filesystem::remove(folder_lock_file(history));  // a folder in its place would fail the open
    EXPECT_TRUE(claim_folder(history, 1000).lock.held());
  }
}

// Whether fallocate(2) takes room here, so that asking for more than any
// file may hold fails at once instead of writing zeros.
bool fallocate_works(const std::string& folder) {
  const std::string probe = folder + "/probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  const bool works = fd >= 0 && ::fallocate(fd, 0, 0, 4096) == 0;
  if (fd >= 0) ::close(fd);
  ::unlink(probe.c_str());
  return works;
}

// The room for the history file is asked for once the locks are held: a
// second claim is refused by the lock, whatever room it asks for, and takes
// none. Without a holder the room is refused naming the file, and nothing
// is left behind, not even the lock file.
TEST(FolderLock, TheLockComesBeforeTheRoom) {
  ScratchDir dir;
  if (!fallocate_works(dir.path())) GTEST_SKIP() << "no fallocate on this file system";
  const std::string history = dir.file("ego_history.json");
  const std::size_t no_room = std::size_t{1} << 62;  // more than any file system here holds
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "lock file of an earlier run" : "no lock file yet");
    if (earlier) write_bytes(folder_lock_file(history), "");
    const auto before = names_in(dir.path());
    try {
      claim_folder(history, no_room);
      ADD_FAILURE() << "no room was asked for";
    } catch (const OSError& error) {
      EXPECT_TRUE(error.error_number() == EFBIG || error.error_number() == ENOSPC) << error.what();
      EXPECT_EQ(std::string(error.what()).substr(std::string(error.what()).find(';')),
                "; the history file cannot be written: '" + history + "'");
    }
    EXPECT_EQ(names_in(dir.path()), before);
  }
  FolderClaim first = claim_folder(history, 1000);
  std::filesystem::remove(folder_lock_file(history));
  expect_error<RuntimeError>([&] { claim_folder(history, no_room); }, held_message(dir.path()));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{});
}

int lock_error = 0;
int interrupted_calls = 0;
int failing_lock(int, int) {
  if (interrupted_calls > 0) {
    --interrupted_calls;
    errno = EINTR;
    return -1;
  }
  if (lock_error == 0) return 0;
  errno = lock_error;
  return -1;
}

TEST(FolderLock, FileSystemsWithoutLocksAreNamedOtherFailuresRaised) {
  ScratchDir dir;
  const std::string history = dir.file("ego_history.json");
  for (int error_number : {ENOLCK, ENOTSUP, ENOSYS}) {
    lock_error = error_number;
    const FolderClaim claim = claim_folder(history, 0, failing_lock);
    EXPECT_FALSE(claim.lock.held());
    EXPECT_EQ(claim.no_locks, std::strerror(error_number));
    EXPECT_EQ(claim.folder_unlocked, "");  // said once, by no_locks
  }
  lock_error = EIO;
  expect_error<OSError>([&] { claim_folder(history, 0, failing_lock); },
                        "[Errno 5] Input/output error: '" + history + ".lock'");
  lock_error = 0;
  interrupted_calls = 2;  // a signal during the call: tried again
  EXPECT_TRUE(claim_folder(history, 0, failing_lock).lock.held());
}


// Folders whose history files are links to one file, made or not yet, share
// the one lock beside that file, and with it the folder of that file;
// claiming writes no history file.
TEST(FolderLock, LinksToOneHistoryFileShareItsLock) {
  for (const bool made : {true, false}) {
    SCOPED_TRACE(made ? "history file made" : "history file not made yet");
    ScratchDir dir;
    for (const char* folder : {"a", "b", "store"}) std::filesystem::create_directory(dir.file(folder));
    const std::string shared = dir.file("store/shared.json");
    if (made) write_bytes(shared, "{}");
    std::filesystem::create_symlink("../store/shared.json", dir.file("a/ego_history.json"));
    std::filesystem::create_symlink(shared, dir.file("b/ego_history.json"));

    FolderClaim first = claim_folder(dir.file("a/ego_history.json"));
    ASSERT_TRUE(first.lock.held());
    const std::string through_b = "Another optimizer is working in the folder " + dir.file("store") +
                                  " and may still rewrite its history file there (" + dir.file("b/ego_history.json") +
                                  " is a link to " + shared +
                                  "); a second one would drop its records. Start this one in another folder or "
                                  "once that one has ended.";
    expect_error<RuntimeError>([&] { claim_folder(dir.file("b/ego_history.json")); }, through_b);
    expect_error<RuntimeError>([&] { claim_folder(shared); }, held_message(dir.file("store")));
    // The folder is locked, not the file alone: another history file there waits too.
    std::filesystem::create_symlink("../store/other.json", dir.file("b/other.json"));
    expect_error<RuntimeError>([&] { claim_folder(dir.file("b/other.json")); },
                               "Another optimizer is working in the folder " + dir.file("store") +
                                   " and may still rewrite its history file there (" + dir.file("b/other.json") +
                                   " is a link to " + dir.file("store/other.json") +
                                   "); a second one would drop its records. Start this one in another folder or "
                                   "once that one has ended.");
    first.lock.release();
    EXPECT_TRUE(claim_folder(dir.file("b/ego_history.json")).lock.held());

    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("a/ego_history.json")));
    EXPECT_EQ(std::filesystem::exists(shared), made);
    EXPECT_TRUE(std::filesystem::exists(shared + ".lock"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("a/ego_history.json.lock")));
  }
}

// Without the capabilities that let root write into any folder (the tests
// may run as root): what a user without write permission meets.
// Without CAP_FOWNER too, it may not replace another user's file in a
// sticky folder.
void drop_override_capabilities(bool and_owner = false) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, and_owner ? CAP_FOWNER : CAP_DAC_OVERRIDE}) {
    data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    data[CAP_TO_INDEX(capability)].permitted &= ~CAP_TO_MASK(capability);
  }
  ::syscall(SYS_capset, &header, data);
}

// The text of what claim_folder raises in a child process without those
// capabilities; "" when it raises nothing.
std::string claim_error_without_override(const std::string& history) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    drop_override_capabilities();
    std::string text;
    try {
      claim_folder(history);
    } catch (const std::exception& error) {
      text = error.what();
    }
    const ssize_t written = ::write(pipe_ends[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[512];
  for (ssize_t count; (count = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, count);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return text;
}

// A folder that cannot take the history file is refused before any run
// needs it, by name and cause, whether it holds a lock file or not, and
// nothing is made in it.
TEST(FolderLock, FolderThatCannotBeWrittenIsNamed) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  ///< made in the folder "store" before it is made read-only
    bool through_link;               ///< the history file is a link in a writable folder into "store"
  };
  const Case cases[] = {
      {"empty folder", {}, false},
      {"folder of an earlier run", {"ego_history.json", "ego_history.json.lock"}, false},
      {"link into a folder that cannot be written", {"ego_history.json"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string store = dir.file("store");
    std::filesystem::create_directory(store);
    for (const std::string& name : c.files) write_bytes(store + "/" + name, "{\"samples\": []}");
    std::string history = store + "/ego_history.json";
    if (c.through_link) {
      std::filesystem::create_symlink(history, dir.file("ego_history.json"));
      history = dir.file("ego_history.json");
    }
    ::chmod(store.c_str(), 0555);
    EXPECT_EQ(claim_error_without_override(history),
              "[Errno 13] Permission denied; the history file cannot be written in the folder: '" + store + "'");
    EXPECT_EQ(names_in(store), c.files);
    ::chmod(store.c_str(), 0755);
  }
}

// What cannot take the history file is refused by claim_folder, before any
// analysis, naming the file or link and the cause; nothing is left behind.
TEST(FolderLock, FilesThatCannotBeReplacedAreRefusedByNameAndCause) {
  struct Case {
    const char* what;
    std::function<std::string(ScratchDir&)> make;  ///< makes the case; returns the history file's path
    std::function<std::string(ScratchDir&)> error;
  };
  const std::string link_refused = "; the history file is a symbolic link that the system cannot follow: '";
  // Long enough for the lock file, too long for the temporary file beside it.
  const std::string long_name = std::string(255 - 16, 'h');
  const Case cases[] = {
      {"a folder", [](ScratchDir& d) { std::filesystem::create_directory(d.file("ego_history.json"));
                                       return d.file("ego_history.json"); },
       [](ScratchDir& d) { return "[Errno 21] Is a directory; the history file cannot be written: '" +
                                  d.file("ego_history.json") + "'"; }},
      {"a link through a missing folder",
       [](ScratchDir& d) { std::filesystem::create_symlink("missing/../h.json", d.file("ego_history.json"));
                           return d.file("ego_history.json"); },
       [&](ScratchDir& d) { return "[Errno 2] No such file or directory" + link_refused + d.file("ego_history.json") + "'"; }},
      {"a chain of links ending in a missing folder",
       [](ScratchDir& d) { std::filesystem::create_symlink("gone/h.json", d.file("chain"));
                           std::filesystem::create_symlink("chain", d.file("ego_history.json"));
                           return d.file("ego_history.json"); },
       [&](ScratchDir& d) { return "[Errno 2] No such file or directory" + link_refused + d.file("ego_history.json") + "'"; }},
      {"a loop of links",
       [](ScratchDir& d) { std::filesystem::create_symlink("ego_history.json", d.file("other"));
                           std::filesystem::create_symlink("other", d.file("ego_history.json"));
                           return d.file("ego_history.json"); },
       [&](ScratchDir& d) { return "[Errno 40] Too many levels of symbolic links" + link_refused + d.file("ego_history.json") + "'"; }},
      {"a name too long for the temporary file",
       [&](ScratchDir& d) { std::filesystem::create_symlink(long_name, d.file("ego_history.json"));
                            return d.file("ego_history.json"); },
       [](ScratchDir& d) { return "[Errno 36] File name too long; the history file cannot be written in the folder: '" +
                                  d.path() + "'"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string history = c.make(dir);
    const auto before = names_in(dir.path());
    expect_error<OSError>([&] { claim_folder(history); }, c.error(dir));
    EXPECT_EQ(names_in(dir.path()), before);
  }
}

// With fewer rights: another user's history file in a sticky folder (as
// /tmp is) is refused, as the system refuses the rename over it; this
// process's own file there is not.
TEST(FolderLock, AnotherUsersFileInAStickyFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files to other users";
  for (const bool own_file : {false, true}) {
    SCOPED_TRACE(own_file ? "own file" : "another user's file");
    ScratchDir dir;
    const std::string store = dir.file("store");
    std::filesystem::create_directory(store);
    const std::string history = store + "/ego_history.json";
    write_bytes(history, "{\"samples\": []}");
    write_bytes(dir.file("new"), "new");
    ASSERT_EQ(::chown(store.c_str(), 4242, 4242), 0);
    ASSERT_EQ(::chmod(store.c_str(), 01777), 0);
    if (!own_file) {
      ASSERT_EQ(::chown(history.c_str(), 4243, 4243), 0);
    }
    const pid_t child = ::fork();
    if (child == 0) {
      drop_override_capabilities(true);
      std::string text;
      try {
        claim_folder(history);
      } catch (const std::exception& error) {
        text = error.what();
      }
      const std::string expected =
          own_file ? "" : "[Errno 1] Operation not permitted; the history file belongs to another user in a folder "
                          "where only the owner may replace it: '" + history + "'";
      // The system's own verdict on the rename that the run would make.
      const bool renamed = ::rename(dir.file("new").c_str(), history.c_str()) == 0;
      ::_exit(text == expected && renamed == own_file ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A child that the model forks (a process pool, say) does not keep the lock:
// once this process gives it back, the folder is free, while the child
// lives on.
TEST(FolderLock, ForkedChildrenDoNotKeepTheLock) {
  ScratchDir dir;
  const std::string history = dir.file("ego_history.json");
  FolderClaim claim = claim_folder(history);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(done[1]);
    // Running: its fork is complete.
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    ::_exit(::read(done[0], &byte, 1) >= 0 ? 0 : 1);  // lives until the test ends
  }
  ::close(done[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  expect_error<RuntimeError>([&] { claim_folder(history); }, held_message(dir.path()));
  claim.lock.release();
  EXPECT_TRUE(claim_folder(history).lock.held());
  for (const int fd : {ready[0], ready[1], done[1]}) ::close(fd);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace tarnwick::ego
