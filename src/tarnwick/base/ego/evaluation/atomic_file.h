#pragma once
// Whole-file replacement that a crash cannot leave half done, in a folder
// fixed once by an open descriptor.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::ego {

// A file fixed by the folder that holds it, kept open, and its name there.
// Every operation below works relative to the open folder, so it reaches the
// same file however the names on the way change meanwhile (a link
// re-pointed, the folder renamed and another made under its name), and only
// the file's own name counts against the system's length limits.
class FilePlace {
 public:
  FilePlace() = default;
  ~FilePlace();
  FilePlace(FilePlace&& other) noexcept;
  FilePlace& operator=(FilePlace&& other) noexcept;
  FilePlace(const FilePlace&) = delete;
  FilePlace& operator=(const FilePlace&) = delete;

  bool fixed() const { return folder_fd_ >= 0; }
  int folder_fd() const { return folder_fd_; }
  const std::string& name() const { return name_; }
  // The folder's path as it was when the place was fixed.
  const std::string& folder() const { return folder_; }
  std::string file() const { return folder_ == "/" ? "/" + name_ : folder_ + "/" + name_; }
  // A path that reaches the file through the open folder
  // ("/proc/self/fd/<fd>/<name>"), for readers that take a path; file()
  // where the system offers no such paths.
  std::string read_path() const;

 private:
  friend FilePlace fix_file_place(const std::string& path);
  int folder_fd_ = -1;
  std::string folder_, name_;
};

// Fixes the file that a write to path lands in, following symbolic links as
// the system does (".." after a link is taken in the folder the link leads
// to): a link to a file not made yet fixes that file's place beside its
// target, and the link stays. Raises OSError
//   naming the folder of path when it cannot be opened:
//     "[Errno 2] No such file or directory; the history file cannot be
//     written in the folder: '<folder>'"
//   naming path when a link on the way cannot be followed (a missing or
//   unsearchable folder in it, more than 40 links):
//     "[Errno 2] No such file or directory; the history file is a symbolic
//     link that the system cannot follow: '<path>'"
FilePlace fix_file_place(const std::string& path);

// Raises OSError, before anything depends on it, when replace_file_atomically
// could not replace the file at place with bytes of the given size:
//   the file is a folder (EISDIR, naming the file);
//   it is another user's file in a sticky folder (EPERM, naming the file);
//   no temporary file of replace_file_atomically's kind can be made in the
//   folder (its name too long included: naming the folder, as
//   fix_file_place does);
//   the file system has no room for that many bytes beside the file
//   (ENOSPC or EDQUOT, naming the file).
// The temporary file is removed again; the file itself is not touched.
void require_replaceable(const FilePlace& place, std::size_t bytes);

// The last of those checks alone: raises OSError naming the file (ENOSPC or
// EDQUOT) when the file system has no room for that many bytes beside the
// file, or naming the folder when no temporary file can be made there. The
// room is given back before it returns.
void require_room(const FilePlace& place, std::size_t bytes);

// Replaces the content of the file at place by bytes: they go to a new file
// in the same folder, which is flushed to disk and then renamed over the
// file, after which the folder is flushed too. At every moment the file
// holds either the old content or the new one, whole. A new file gets the
// permission bits of the one it replaces (else 0666 less the umask). The
// temporary file's name is the file's name, ".tmp-", this process's id, "-"
// and a counter of ten digits: its length stays the same for the life of
// the process. Raises OSError naming shown when any step fails. Up to the
// rename the old file is untouched and the temporary file is removed; a
// failure to flush the folder afterwards leaves the new content in place,
// its durability unknown.
void replace_file_atomically(const FilePlace& place, std::string_view bytes, const std::string& shown);
// The same for the file that a write to path lands in (fix_file_place).
void replace_file_atomically(const std::string& path, std::string_view bytes);

// Removes the temporary files that replace_file_atomically leaves next to
// the file when its process is killed mid-write: the names
// "<name>.tmp-<pid>-<n>" of every process but this one. Never raises; a file
// that cannot be removed stays. Two live writers of one file are not
// supported.
void remove_stale_temporaries(const FilePlace& place);
void remove_stale_temporaries(const std::string& path);

// Renames the file at place to the first free name among name + suffix,
// name + suffix + ".1", ... in the same folder, never over an existing file.
// Returns the new file's path, or nothing when no file stood there. Raises
// OSError naming the file when the rename fails.
std::optional<std::string> move_file_aside(const FilePlace& place, const std::string& suffix);
std::optional<std::string> move_file_aside(const std::string& path, const std::string& suffix);

}  // namespace tarnwick::ego
