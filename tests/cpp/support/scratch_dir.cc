/*
 * Makes a unique directory under /tmp for one test, deletes it recursively on destruction, and
 * offers whole-file read and write helpers plus a sorted directory listing.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnwick::ego::testing {

ScratchDir::ScratchDir() {
  // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/ego-test-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("cannot create a scratch directory");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(directory)) names.push_back(item.path().filename());
  // Directory iteration order is unspecified, so sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tarnwick::ego::testing
