#pragma once
// One optimizer at a time in the folder of a history file.
//
// Each optimizer rewrites the whole history file from its own records, so two
// of them working in one folder would drop each other's records. While a run
// may still rewrite the file, its optimizer holds an exclusive lock on the
// folder itself and one on the file "<history file>.lock" beside the history
// file (rank 0 only: the one rank that writes). The locks are taken without
// waiting, so a second optimizer there, in another process or in the same
// one, fails at once. The lock file stays in the folder; only the locks are
// given back.
//
// The folder's lock is what no name in the folder can take away: a lock file
// removed, renamed or replaced while a run works would let a second run lock
// a new file at its name, but not the folder. The lock file is kept for the
// systems whose folder locks other machines do not see (NFS), and for
// folders that this process may search but not read (a lock needs an open
// that reads: one that only searches, O_PATH, takes none), or whose file
// system refuses them a lock. There the lock file is all that keeps a second
// run out, and a change to its name lets one in; the claim says so.
//
// A lock (flock(2)) belongs to the open folder or file, which a child that
// the model forks would share and so keep locked after this process gives it
// back. Both are therefore closed in every child at its fork (and at exec,
// for programs started without a fork): only this process holds them.

#include <cstddef>
#include <string>

#include "tarnwick/base/ego/evaluation/atomic_file.h"

namespace tarnwick::ego {

class FolderLock {
 public:
  FolderLock() = default;
  // Takes over open descriptors of the folder and of the lock file, either
  // of them -1 when not held.
  FolderLock(int folder_fd, int file_fd);
  ~FolderLock() { release(); }
  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return folder_fd_ >= 0 || file_fd_ >= 0; }
  bool folder_held() const { return folder_fd_ >= 0; }
  bool file_held() const { return file_fd_ >= 0; }
  // Takes over the open lock file (-1: none).
  void hold_file(int file_fd);
  // Gives the locks back (closing their descriptors); nothing when none is
  // held.
  void release();

 private:
  int folder_fd_ = -1, file_fd_ = -1;
};

// What an attempt on the folder's lock ended with.
struct FolderClaim {
  /// The history file's place, fixed for the run: every write of the run
  /// goes there.
  FilePlace place;
  FolderLock lock;  ///< the lock file's held unless the file system offers no locks
  /// When the file system offers no locks: why, as strerror words it.
  std::string no_locks;
  /// When the lock file's lock is held but not the folder's: why not, as
  /// strerror words it.
  std::string folder_unlocked;
};

// The lock call, flock(2) outside tests.
using LockCall = int (*)(int fd, int operation);

// history_file + ".lock"
std::string folder_lock_file(const std::string& history_file);

// Takes the exclusive locks of the folder of history_file without waiting.
// The folder is the one of the file that the history file's writes land in,
// as the system follows links (fix_file_place of atomic_file.h): a history
// file that is a symbolic link is locked beside the file it leads to, so one
// file has one lock however it is reached; that place is returned and stays
// the run's, whatever happens to the names meanwhile.
//
// In this order, so that a folder held by another optimizer is refused
// before anything is made or any room taken there:
//   the folder's lock: RuntimeError naming the folder when another holder
//   has it (where the folder cannot be read or its file system refuses
//   folder locks, the run goes on with the lock file alone, and the reason
//   is returned);
//   the checks of require_replaceable that take no room: OSError naming the
//   folder, its text
//     "[Errno 13] Permission denied; the history file cannot be written in
//     the folder: '<folder>'",
//   when no file can be made in it, and OSError naming the file or the link
//   for the other refusals of fix_file_place and require_replaceable;
//   the lock file's lock: the same RuntimeError when another holder has it,
//   OSError naming the lock file when that cannot be opened or the lock
//   call fails for another reason; when the file system refuses locks
//   altogether (ENOLCK, ENOTSUP, ENOSYS), no lock file is held and the
//   reason is returned;
//   room for the history file to be replaced by bytes of the given size
//   (require_room): OSError naming the file when there is none.
// A refusal leaves nothing behind: a lock file made by this call is removed
// again.
FolderClaim claim_folder(const std::string& history_file, std::size_t bytes = 0, LockCall lock_call = nullptr);

}  // namespace tarnwick::ego
