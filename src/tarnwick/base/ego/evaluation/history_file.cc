#include "tarnwick/base/ego/evaluation/history_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "tarnwick/base/ego/evaluation/atomic_file.h"
#include "tarnwick/base/ego/evaluation/json_reader.h"
#include "tarnwick/base/ego/evaluation/json_writer.h"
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
  } catch (const OSError&) {
    return {{}, true};
  } catch (const ValueError&) {
    return {{}, true};
  }
  if (!document.is_object()) return {{}, true};
  const auto samples = document.find("samples");
  if (samples == document.end() || !samples->is_array()) return {{}, true};
  return {std::move(samples->get_ref<nlohmann::json::array_t&>()), false};
}

void write_history(Ledger& ledger, long long n_doe, Eigen::Index dimension, Console& console) {
  const std::string text = history_file_text(n_doe, dimension, ledger.records);
  if (ledger.set_aside_before_first_write) {
    // The file itself, not a link that leads to it: the link stays and the
    // new file is written where the old one was.
    const auto kept = move_file_aside(write_target(ledger.history_file), ".unreadable");
    ledger.set_aside_before_first_write = false;
    if (kept)
      print_info(console, "The history file " + ledger.history_file +
                              " could not be taken over and was kept as " + *kept + ".", true);
  }
  replace_file_atomically(ledger.history_file, text);
  ledger.seen = file_stamp(ledger.history_file);
  if (!ledger.stale_temporaries_removed) {
    // A writer killed mid-write left its temporary file; the file itself is whole.
    remove_stale_temporaries(ledger.history_file);
    ledger.stale_temporaries_removed = true;
  }
}

}  // namespace tarnwick::ego
