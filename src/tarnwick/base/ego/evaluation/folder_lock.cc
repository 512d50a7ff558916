#include "tarnwick/base/ego/evaluation/folder_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "tarnwick/base/ego/evaluation/atomic_file.h"
#include "tarnwick/base/ego/evaluation/os_error.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {
namespace {

// The lock files this process holds open, closed in every child at its fork.
// The mutex is taken across fork(), so a child never sees a descriptor that
// is being closed and reused meanwhile.
std::mutex held_mutex;
std::vector<int>& held_files() {
  static auto* files = new std::vector<int>();  // never destroyed: children fork until the end
  return *files;
}

void before_fork() { held_mutex.lock(); }
void after_fork_in_parent() { held_mutex.unlock(); }
void after_fork_in_child() {
  for (const int fd : held_files()) ::close(fd);
  held_files().clear();
  held_mutex.unlock();
}

void hold(int fd) {
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); });
  std::lock_guard guard(held_mutex);
  held_files().push_back(fd);
}

void close_held(int fd) {
  std::lock_guard guard(held_mutex);
  auto& files = held_files();
  files.erase(std::remove(files.begin(), files.end(), fd), files.end());
  ::close(fd);
}

}  // namespace

FolderLock::FolderLock(int fd) : fd_(fd) {
  if (fd_ >= 0) hold(fd_);
}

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
  if (fd_ >= 0) close_held(std::exchange(fd_, -1));
}

std::string folder_lock_file(const std::string& history_file) { return history_file + ".lock"; }

namespace {

bool offers_no_locks(int error_number) {
  return error_number == ENOLCK || error_number == ENOTSUP || error_number == EOPNOTSUPP ||
         error_number == ENOSYS;
}

}  // namespace

FolderClaim claim_folder(const std::string& history_file, std::size_t bytes, LockCall lock_call) {
  if (!lock_call) lock_call = ::flock;
  // The lock lies beside the file that the writes land in, so that folders
  // whose history files are links to one file share one lock. A file that
  // cannot be replaced there would fail the first record, after the
  // baseline analysis.
  FilePlace place = fix_file_place(history_file);
  require_replaceable(place, bytes);
  const std::string lock_name = place.name() + ".lock";
  const std::string path = place.folder() + (place.folder() == "/" ? "" : "/") + lock_name;
  // Opened for writing: over NFS the lock is a byte-range lock, which needs
  // it. A lock file another user made (and may write alone) is opened for
  // reading, which a local lock needs no more than. Not inherited by the
  // programs that a model starts.
  const auto open_lock = [&](int flags) { return ::openat(place.folder_fd(), lock_name.c_str(), flags, 0666); };
  FolderLock lock(open_lock(O_RDWR | O_CREAT | O_CLOEXEC));
  if (!lock.held() && errno == EACCES) {
    lock = FolderLock(open_lock(O_RDONLY | O_CLOEXEC));
    if (!lock.held() && errno == ENOENT) errno = EACCES;  // none there, and none can be made
  }
  if (!lock.held()) throw os_error(errno, path);
  int result = 0;
  do {
    result = lock_call(lock.fd(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return {std::move(place), std::move(lock), {}};
  const int error_number = errno;
  if (error_number == EWOULDBLOCK) {
    const std::string target = place.file();
    const std::string link = target == history_file ? "" : " (" + history_file + " is a link to " + target + ")";
    throw RuntimeError("Another optimizer is working in the folder " + place.folder() +
                       " and may still rewrite its history file there" + link +
                       "; a second one would drop its records. "
                       "Start this one in another folder or once that one has ended.");
  }
  if (offers_no_locks(error_number)) return {std::move(place), FolderLock(), std::strerror(error_number)};
  throw os_error(error_number, path);
}

}  // namespace tarnwick::ego
