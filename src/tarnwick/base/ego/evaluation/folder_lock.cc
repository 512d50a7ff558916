#include "tarnwick/base/ego/evaluation/folder_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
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

FolderLock::FolderLock(int folder_fd, int file_fd) : folder_fd_(folder_fd), file_fd_(file_fd) {
  if (folder_fd_ >= 0) hold(folder_fd_);
  if (file_fd_ >= 0) hold(file_fd_);
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)), file_fd_(std::exchange(other.file_fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    folder_fd_ = std::exchange(other.folder_fd_, -1);
    file_fd_ = std::exchange(other.file_fd_, -1);
  }
  return *this;
}

void FolderLock::hold_file(int file_fd) {
  if (file_fd_ >= 0) close_held(file_fd_);
  file_fd_ = file_fd;
  if (file_fd_ >= 0) hold(file_fd_);
}

void FolderLock::release() {
  // Closing the only descriptor of an open file gives its lock back.
  if (file_fd_ >= 0) close_held(std::exchange(file_fd_, -1));
  if (folder_fd_ >= 0) close_held(std::exchange(folder_fd_, -1));
}

std::string folder_lock_file(const std::string& history_file) { return history_file + ".lock"; }

namespace {

bool offers_no_locks(int error_number) {
  return error_number == ENOLCK || error_number == ENOTSUP || error_number == EOPNOTSUPP ||
         error_number == ENOSYS;
}

// The lock call without waiting, tried again when a signal interrupts it.
int lock_now(LockCall lock_call, int fd) {
  int result = 0;
  do {
    result = lock_call(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

[[noreturn]] void refuse_held(const FilePlace& place, const std::string& history_file) {
  const std::string target = place.file();
  const std::string link = target == history_file ? "" : " (" + history_file + " is a link to " + target + ")";
  throw RuntimeError("Another optimizer is working in the folder " + place.folder() +
                     " and may still rewrite its history file there" + link +
                     "; a second one would drop its records. "
                     "Start this one in another folder or once that one has ended.");
}

// The folder's own lock, on an open of its own (the place's descriptor stays
// unlocked, and may be one that only searches). -1 where the folder cannot be
// read or its lock cannot be had for another reason than another holder,
// with that reason's errno in error_number.
int lock_folder(const FilePlace& place, const std::string& history_file, LockCall lock_call, int& error_number) {
  const int fd = ::openat(place.folder_fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error_number = errno;
    return -1;
  }
  if (lock_now(lock_call, fd) == 0) return fd;
  error_number = errno;
  ::close(fd);
  if (error_number == EWOULDBLOCK) refuse_held(place, history_file);
  return -1;
}

// An open of the lock file; made tells whether this call made it. Opened for
// writing: over NFS the lock is a byte-range lock, which needs it. A lock
// file another user made (and may write alone) is opened for reading, which
// a local lock needs no more than. Not inherited by the programs that a
// model starts. -1 with errno set when it cannot be opened.
int open_lock_file(const FilePlace& place, const std::string& name, bool& made) {
  made = false;
  for (int tries = 0; tries < 100; ++tries) {
    int fd = ::openat(place.folder_fd(), name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == ENOENT) {
      fd = ::openat(place.folder_fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        made = true;
        return fd;
      }
      if (errno == EEXIST) continue;  // made by another meanwhile
    }
    if (errno != EACCES) return -1;
    fd = ::openat(place.folder_fd(), name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) errno = EACCES;  // none there, and none can be made
    return fd;
  }
  return -1;
}

// Whether the name in the place's folder still leads to the open file.
bool names_open_file(const FilePlace& place, const std::string& name, int fd) {
  struct stat named {}, open {};
  return ::fstatat(place.folder_fd(), name.c_str(), &named, 0) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

}  // namespace

FolderClaim claim_folder(const std::string& history_file, std::size_t bytes, LockCall lock_call) {
  if (!lock_call) lock_call = ::flock;
  // The locks lie beside the file that the writes land in, so that folders
  // whose history files are links to one file share them.
  FilePlace place = fix_file_place(history_file);
  int folder_error = 0;
  FolderLock lock(lock_folder(place, history_file, lock_call, folder_error), -1);
  // A file that cannot be replaced there would fail the first record, after
  // the baseline analysis; the room for it is taken once the locks are held.
  require_replaceable(place, 0);
  const std::string lock_name = place.name() + ".lock";
  const std::string path = place.folder() + (place.folder() == "/" ? "" : "/") + lock_name;
  bool made = false;
  int file_fd = -1;
  std::string no_locks;
  // A lock file removed or replaced between its open and its lock would
  // leave this call holding a file that no other optimizer finds: it is
  // opened again until the name leads to the locked file.
  for (int tries = 0; file_fd < 0; ++tries) {
    const int fd = open_lock_file(place, lock_name, made);
    if (fd < 0) throw os_error(errno, path);
    if (lock_now(lock_call, fd) != 0) {
      const int error_number = errno;
      ::close(fd);
      if (error_number == EWOULDBLOCK) refuse_held(place, history_file);
      if (!offers_no_locks(error_number)) throw os_error(error_number, path);
      no_locks = std::strerror(error_number);
      break;
    }
    if (tries < 100 && !names_open_file(place, lock_name, fd)) {
      ::close(fd);
      continue;
    }
    file_fd = fd;
  }
  lock.hold_file(file_fd);
  std::string folder_unlocked;
  if (file_fd >= 0 && !lock.folder_held()) folder_unlocked = std::strerror(folder_error);
  if (bytes > 0) {
    try {
      require_room(place, bytes);
    } catch (...) {
      // Removed while still locked: another optimizer that opened it
      // meanwhile finds it locked, or its name gone, and tries again.
      if (made) ::unlinkat(place.folder_fd(), lock_name.c_str(), 0);
      throw;
    }
  }
  return {std::move(place), std::move(lock), std::move(no_locks), std::move(folder_unlocked)};
}

}  // namespace tarnwick::ego
