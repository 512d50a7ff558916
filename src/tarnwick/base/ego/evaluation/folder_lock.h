#pragma once
// One optimizer at a time in the folder of a history file.
//
// Each optimizer rewrites the whole history file from its own records, so two
// of them working in one folder would drop each other's records. While a run
// may still rewrite the file, its optimizer holds an exclusive lock on the
// file "<history file>.lock" beside it (rank 0 only: the one rank that
// writes). The lock is taken without waiting, so a second optimizer there,
// in another process or in the same one, fails at once. The lock file stays
// in the folder; only the lock is given back.
//
// The lock (flock(2)) belongs to the open lock file, which a child that the
// model forks would share and so keep locked after this process gives it
// back. The lock file is therefore closed in every child at its fork (and at
// exec, for programs started without a fork): only this process holds it.

#include <cstddef>
#include <string>

#include "tarnwick/base/ego/evaluation/atomic_file.h"

namespace tarnwick::ego {

class FolderLock {
 public:
  FolderLock() = default;
  explicit FolderLock(int fd);
  ~FolderLock() { release(); }
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives the lock back (closing its file); nothing when none is held.
  void release();

 private:
  int fd_ = -1;
};

// What an attempt on the folder's lock ended with.
struct FolderClaim {
  /// The history file's place, fixed for the run: every write of the run
  /// goes there.
  FilePlace place;
  FolderLock lock;  ///< held unless the file system offers no locks
  /// When the file system offers no locks: why, as strerror words it.
  std::string no_locks;
};

// The lock call, flock(2) outside tests.
using LockCall = int (*)(int fd, int operation);

// history_file + ".lock"
std::string folder_lock_file(const std::string& history_file);

// Takes the exclusive lock of the folder of history_file without waiting.
// The folder is the one of the file that the history file's writes land in,
// as the system follows links (fix_file_place of atomic_file.h): a history
// file that is a symbolic link is locked beside the file it leads to, so one
// file has one lock however it is reached; that place is returned and stays
// the run's, whatever happens to the names meanwhile. First makes sure that
// the history file can be replaced there by bytes of the given size
// (require_replaceable): raises OSError naming the folder, its text
//   "[Errno 13] Permission denied; the history file cannot be written in the
//   folder: '<folder>'",
// when no file can be made in it, and OSError naming the file or the link
// for the other refusals of fix_file_place and require_replaceable. Raises
// RuntimeError naming the folder when another holder has the lock, and
// OSError naming the lock file when that cannot be opened or the lock call
// fails for another reason. When the file system refuses locks altogether
// (ENOLCK, ENOTSUP, ENOSYS), returns no lock and the reason.
FolderClaim claim_folder(const std::string& history_file, std::size_t bytes = 0, LockCall lock_call = nullptr);

}  // namespace tarnwick::ego
