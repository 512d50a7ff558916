#include "tarnwick/base/ego/evaluation/folder_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "support/expect_error.h"
#include "support/scratch_dir.h"

namespace tarnwick::ego {
namespace {

using testing::expect_error;
using testing::ScratchDir;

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
  ASSERT_TRUE(first.lock.held());
  EXPECT_EQ(first.no_locks, "");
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
    const FolderClaim claim = claim_folder(history, failing_lock);
    EXPECT_FALSE(claim.lock.held());
    EXPECT_EQ(claim.no_locks, std::strerror(error_number));
  }
  lock_error = EIO;
  expect_error<OSError>([&] { claim_folder(history, failing_lock); },
                        "[Errno 5] Input/output error: '" + history + ".lock'");
  lock_error = 0;
  interrupted_calls = 2;  // a signal during the call: tried again
  EXPECT_TRUE(claim_folder(history, failing_lock).lock.held());
}

}  // namespace
}  // namespace tarnwick::ego
