#pragma once
// The history ledger: rank 0's in-memory list of sample records, mirrored to
// the history file after every record.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarnwick::ego {

struct Ledger {
  std::string history_file;              ///< absolute path, fixed at construction
  std::vector<nlohmann::json> records;   ///< loaded records first, then this run's
  /// An existing file could not be taken over at construction; the first
  /// write keeps it under another name instead of overwriting it.
  bool set_aside_before_first_write = false;
  /// The temporary files of killed writers have been removed (after the
  /// first successful write).
  bool stale_temporaries_removed = false;
};

}  // namespace tarnwick::ego
