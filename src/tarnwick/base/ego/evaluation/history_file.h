#pragma once
// The history file: the ledger mirrored to disk after every record, as one
// JSON object
//   {"active_design_dimension": <int>, "n_doe": <int>, "samples": [records]}
// in the layout of json_writer.h, rewritten whole and atomically.

#include <Eigen/Dense>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tarnwick/base/ego/evaluation/ledger.h"
#include "tarnwick/base/ego/problem/console.h"

namespace tarnwick::ego {

// The file's whole text for these numbers and records.
std::string history_file_text(long long n_doe, Eigen::Index dimension, const std::vector<nlohmann::json>& records);

// What an existing history file hands over at construction.
struct LoadedHistory {
  std::vector<nlohmann::json> records;  ///< the "samples" array as parsed, or empty
  /// A regular file stood at the path but could not be taken over: it could
  /// not be read, was not JSON, its top level was no object, or its
  /// "samples" was missing or no array.
  bool unreadable = false;
  /// Why, for the line that says where it was kept: "it could not be read:
  /// [Errno 13] Permission denied", "it is not valid JSON: <the error
  /// Python's json gives>", "its top level is not an object" or "it has no
  /// \"samples\" list".
  std::string reason;
};

// Never raises for a missing, unreadable or malformed file; only errors of
// other kinds (such as running out of memory) pass.
LoadedHistory load_history_records(const std::string& path);

// The version of the file now at path; exists false when there is none.
FileStamp file_stamp(const std::string& path);

// Rewrites the history file from the whole ledger, at the place the run
// fixed (ledger.place), else where ledger.history_file leads now. When the
// ledger was started over an unreadable file, that file is first renamed to
// "<name>.unreadable" beside itself (numbered if taken; for a path that is a
// symbolic link, the file it leads to is renamed) and one line says why it
// was not taken over and where it was kept. Raises OSError naming the path
// when the file cannot be written; the file then keeps its previous content.
// Notes the written version in ledger.seen.
void write_history(Ledger& ledger, long long n_doe, Eigen::Index dimension, Console& console);

}  // namespace tarnwick::ego
