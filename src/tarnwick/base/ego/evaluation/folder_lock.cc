#include "tarnwick/base/ego/evaluation/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "tarnwick/base/ego/evaluation/atomic_file.h"
#include "tarnwick/base/ego/evaluation/os_error.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FolderLock::release() {
  // Closing the only descriptor of the open file gives its lock back.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::string folder_lock_file(const std::string& history_file) { return history_file + ".lock"; }

namespace {

bool offers_no_locks(int error_number) {
  return error_number == ENOLCK || error_number == ENOTSUP || error_number == EOPNOTSUPP ||
         error_number == ENOSYS;
}

}  // namespace

FolderClaim claim_folder(const std::string& history_file, LockCall lock_call) {
  if (!lock_call) lock_call = ::flock;
  // The lock lies beside the file that the writes land in, so that folders
  // whose history files are links to one file share one lock.
  const std::string target = write_target(history_file);
  // A folder that cannot take the history file would fail the first record,
  // after the baseline analysis.
  try {
    require_writable_folder(target);
  } catch (const OSError& error) {
    throw os_error(error.error_number(), error.filename().value_or(target),
                   "the history file cannot be written in the folder");
  }
  const std::string path = folder_lock_file(target);
  // Opened for writing: over NFS the lock is a byte-range lock, which needs
  // it. A lock file another user made (and may write alone) is opened for
  // reading, which a local lock needs no more than. Not inherited by the
  // programs that a model starts.
  FolderLock lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!lock.held() && errno == EACCES) {
    lock = FolderLock(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!lock.held() && errno == ENOENT) errno = EACCES;  // none there, and none can be made
  }
  if (!lock.held()) throw os_error(errno, path);
  int result = 0;
  do {
    result = lock_call(lock.fd(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return {std::move(lock), {}};
  const int error_number = errno;
  if (error_number == EWOULDBLOCK) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    const std::string link = target == history_file ? "" : " (" + history_file + " is a link to " + target + ")";
    throw RuntimeError("Another optimizer is working in the folder " + folder +
                       " and may still rewrite its history file there" + link +
                       "; a second one would drop its records. "
                       "Start this one in another folder or once that one has ended.");
  }
  if (offers_no_locks(error_number)) return {FolderLock(), std::strerror(error_number)};
  throw os_error(error_number, path);
}

}  // namespace tarnwick::ego
