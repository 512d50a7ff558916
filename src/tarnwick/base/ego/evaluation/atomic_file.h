#pragma once
// Whole-file replacement that a crash cannot leave half done.

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::ego {

// The file that a write to path lands in: path with every symbolic link
// followed, also a link to a file that does not exist yet, and the folders on
// the way resolved (std::filesystem::weakly_canonical). path itself when it
// is no link. Never raises; a path that cannot be resolved comes back as
// far as it could be followed.
std::string write_target(const std::string& path);

// Raises OSError naming the folder of write_target(path) when no new file can
// be made there, as replace_file_atomically needs: a temporary file of its
// kind is created and removed at once.
void require_writable_folder(const std::string& path);

// Replaces the content of the file at path by bytes: they go to a new file in
// the same directory, which is flushed to disk and then renamed over path,
// after which the directory is flushed too. At every moment path holds either
// the old content or the new one, whole. When path is a symbolic link, the
// file it points to (write_target) is replaced and the link stays. A new file gets the permission bits of the
// one it replaces (else 0666 less the umask).
// Raises OSError naming path when any step fails. Up to the rename the old
// file is untouched and the temporary file is removed; a failure to flush the
// directory afterwards leaves the new content in place, its durability unknown.
void replace_file_atomically(const std::string& path, std::string_view bytes);

// Removes the temporary files that replace_file_atomically leaves next to
// path when its process is killed mid-write: the names path + ".tmp-<pid>-<n>"
// of every process but this one. Never raises; a file that cannot be removed
// stays. Two live writers of one path are not supported.
void remove_stale_temporaries(const std::string& path);

// Renames the file at path to the first free name among path + suffix,
// path + suffix + ".1", path + suffix + ".2", ... in the same directory, never
// over an existing file. Returns the new name, or nothing when no file stood
// at path. Raises OSError naming path when the rename fails.
std::optional<std::string> move_file_aside(const std::string& path, const std::string& suffix);

}  // namespace tarnwick::ego
