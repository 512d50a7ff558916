#pragma once
// A fresh directory under /tmp for one test, removed with everything in it
// when the object goes.

#include <string>
#include <vector>

namespace tarnwick::ego::testing {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Whole-file helpers for tests.
void write_bytes(const std::string& path, const std::string& bytes);
std::string read_bytes(const std::string& path);
// The names of the entries of a directory, sorted.
std::vector<std::string> names_in(const std::string& directory);

}  // namespace tarnwick::ego::testing
