#include "tarnwick/base/ego/evaluation/history_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "tarnwick/base/ego/evaluation/atomic_file.h"
#include "tarnwick/base/ego/evaluation/json_reader.h"
#include "tarnwick/base/ego/evaluation/json_writer.h"
#include "tarnwick/base/ego/evaluation/os_error.h"
#include "tarnwick/base/ego/problem/errors.h"

namespace tarnwick::ego {

std::string history_file_text(long long n_doe, Eigen::Index dimension, const std::vector<nlohmann::json>& records) {
  std::string out;
  out.reserve(512 * (records.size() + 1));
  out += "{\n  \"active_design_dimension\": ";
  out += std::to_string(dimension);
  out += ",\n  \"n_doe\": ";
  out += std::to_string(n_doe);
  out += ",\n  \"samples\": ";
  if (records.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
      out += i == 0 ? "\n    " : ",\n    ";
      append_python_json(out, records[i], 2);
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

FileStamp file_stamp(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return {};
  return {true, static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino),
          static_cast<long long>(status.st_size),
          static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec};
}

LoadedHistory load_history_records(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  nlohmann::json document;
  try {
    document = read_python_json_file(path);
  } catch (const OSError& e) {
    const std::string cause = e.error_number() == 0 ? std::string(e.what())
                                                     : "[Errno " + std::to_string(e.error_number()) + "] " +
                                                           e.strerror_text();
    return {{}, true, "it could not be read: " + cause};
  } catch (const ValueError& e) {
    return {{}, true, std::string("it is not valid JSON: ") + e.what()};
  }
  if (!document.is_object()) return {{}, true, "its top level is not an object"};
  const auto samples = document.find("samples");
  if (samples == document.end() || !samples->is_array()) return {{}, true, "it has no \"samples\" list"};
  return {std::move(samples->get_ref<nlohmann::json::array_t&>()), false, {}};
}

void write_history(Ledger& ledger, long long n_doe, Eigen::Index dimension, Console& console) {
  const std::string text = history_file_text(n_doe, dimension, ledger.records);
  // Outside a run, the file is where the path leads now.
  FilePlace own;
  if (!ledger.place.fixed()) {
    try {
      own = fix_file_place(ledger.history_file);
    } catch (const OSError& error) {
      throw os_error(error.error_number(), ledger.history_file);
    }
  }
  const FilePlace& place = ledger.place.fixed() ? ledger.place : own;
  if (ledger.set_aside_before_first_write) {
    // The file itself, not a link that leads to it: the link stays and the
    // new file is written where the old one was.
    const auto kept = move_file_aside(place, ".unreadable");
    ledger.set_aside_before_first_write = false;
    if (kept)
      print_info(console, "The history file " + ledger.history_file + " could not be taken over (" +
                              ledger.unreadable_reason + ") and was kept as " + *kept + ".", true);
  }
  replace_file_atomically(place, text, ledger.history_file);
  ledger.seen = file_stamp(place.read_path());
  if (!ledger.stale_temporaries_removed) {
    // A writer killed mid-write left its temporary file; the file itself is whole.
    remove_stale_temporaries(place);
    ledger.stale_temporaries_removed = true;
  }
}

}  // namespace tarnwick::ego
