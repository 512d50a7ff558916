#pragma once
// The history ledger: rank 0's in-memory list of sample records, mirrored to
// the history file after every record.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tarnwick/base/ego/evaluation/folder_lock.h"

namespace tarnwick::ego {

// One version of the file at a path: a writer's atomic replacement gives the
// path a new file (inode) and modification time.
struct FileStamp {
  bool exists = false;
  unsigned long long device = 0, inode = 0;
  long long size = 0, modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

struct Ledger {
  std::string history_file;              ///< absolute path, fixed at construction
  std::vector<nlohmann::json> records;   ///< loaded records first, then this run's
  /// An existing file could not be taken over at construction; the first
  /// write keeps it under another name instead of overwriting it.
  bool set_aside_before_first_write = false;
  /// Why it could not be taken over.
  std::string unreadable_reason{};
  /// The temporary files of killed writers have been removed (after the
  /// first successful write).
  bool stale_temporaries_removed = false;
  /// The history file as this optimizer last read or wrote it.
  FileStamp seen{};
  /// Where the history file is, fixed from the start of a run to its end
  /// (rank 0): every write and read of the run goes there.
  FilePlace place{};
  /// Held from the start of a run to its end (rank 0).
  FolderLock folder_lock{};
  /// How the lock is taken: flock(2) unless a test says otherwise.
  LockCall lock_call = nullptr;

  // Ends what a run fixed: the lock is given back and the place let go.
  void release_folder() {
    folder_lock.release();
    place = FilePlace();
  }
};

}  // namespace tarnwick::ego
