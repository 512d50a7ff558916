#include "tarnwick/base/ego/evaluation/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "tarnwick/base/ego/evaluation/os_error.h"

namespace tarnwick::ego {
namespace {

constexpr const char* kFolderRefused = "the history file cannot be written in the folder";
constexpr const char* kLinkRefused = "the history file is a symbolic link that the system cannot follow";

// An open descriptor that closes itself unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { if (fd_ >= 0) ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now, reporting the error of close.
  int close_now() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// A failed step: the errno value it left.
struct StepFailure {
  int error_number;
};

void check(bool ok) {
  if (!ok) throw StepFailure{errno};
}

// (folder, name) of a path: "." for a bare name, "/" for a name in the root.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// A folder opened relative to another one (AT_FDCWD or an open folder). One
// that may be searched but not listed is still held, though it then cannot
// be flushed.
int open_folder(int at, const std::string& path) {
  const int fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The path the system gives an open folder; fallback where it gives none.
std::string folder_path(int fd, const std::string& fallback) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t count = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (count <= 0 || count == static_cast<ssize_t>(sizeof buffer) || buffer[0] != '/') return fallback;
  return std::string(buffer, static_cast<std::size_t>(count));
}

bool proc_paths_work() {
  static const bool works = ::access("/proc/self/fd", X_OK) == 0;
  return works;
}

// "<name>.tmp-<pid>-" followed by a counter of ten digits.
std::string temporary_name(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  char digits[16];
  std::snprintf(digits, sizeof digits, "%010u", counter++);
  return name + ".tmp-" + std::to_string(::getpid()) + "-" + digits;
}

// Creates a fresh temporary file beside the file at place; its name goes to
// name.
int create_temporary(const FilePlace& place, std::string& name) {
  struct stat old_status {};
  const bool has_old =
      ::fstatat(place.folder_fd(), place.name().c_str(), &old_status, 0) == 0 && S_ISREG(old_status.st_mode);
  for (;;) {
    name = temporary_name(place.name());
    const int fd = ::openat(place.folder_fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    check(fd >= 0);
    if (has_old && ::fchmod(fd, old_status.st_mode & 07777) != 0) {
      const int error_number = errno;
      ::close(fd);
      ::unlinkat(place.folder_fd(), name.c_str(), 0);
      throw StepFailure{error_number};
    }
    return fd;
  }
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    check(count > 0);
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
}

// Takes room for size bytes in the file, as writing them would.
void reserve(int fd, std::size_t size) {
  if (size == 0) return;
  int result = 0;
  do {
    result = ::fallocate(fd, 0, 0, static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result == 0) return;
  if (errno != EOPNOTSUPP && errno != ENOSYS) throw StepFailure{errno};
  const std::string zeros(std::min<std::size_t>(size, 1 << 16), '\0');
  for (std::size_t left = size; left > 0; left -= std::min(left, zeros.size()))
    write_all(fd, std::string_view(zeros).substr(0, std::min(left, zeros.size())));
  check(::fsync(fd) == 0);
}

// Makes the rename durable. File systems that cannot flush a folder say so
// with EINVAL; a folder held for searching only cannot be flushed either.
void flush_folder(const FilePlace& place) {
  if (::fsync(place.folder_fd()) == 0 || errno == EINVAL || errno == ENOTSUP) return;
  if (errno != EBADF) throw StepFailure{errno};
  Descriptor fd(::openat(place.folder_fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return;
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) throw StepFailure{errno};
}

// Whether this process may remove or replace another user's file in a sticky
// folder (CAP_FOWNER).
bool may_replace_others_files() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

}  // namespace

FilePlace::~FilePlace() {
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

FilePlace::FilePlace(FilePlace&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)), folder_(std::move(other.folder_)),
      name_(std::move(other.name_)) {}

FilePlace& FilePlace::operator=(FilePlace&& other) noexcept {
  if (this != &other) {
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = std::exchange(other.folder_fd_, -1);
    folder_ = std::move(other.folder_);
    name_ = std::move(other.name_);
  }
  return *this;
}

std::string FilePlace::read_path() const {
  if (!fixed() || !proc_paths_work()) return file();
  return "/proc/self/fd/" + std::to_string(folder_fd_) + "/" + name_;
}

FilePlace fix_file_place(const std::string& path) {
  auto [folder, name] = split_path(path);
  Descriptor fd(open_folder(AT_FDCWD, folder));
  if (fd.get() < 0) throw os_error(errno, folder, kFolderRefused);
  bool followed_link = false;
  // Link by link, as the system follows them (and gives up after 40, a
  // loop): realpath(3) would stop at a link to a file not made yet.
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::fstatat(fd.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) break;  // not made yet: it will be made here
      throw os_error(errno, followed_link ? path : folder, followed_link ? kLinkRefused : kFolderRefused);
    }
    if (!S_ISLNK(status.st_mode)) break;
    if (links == 40) throw os_error(ELOOP, path, kLinkRefused);
    std::string target(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 256, '\0');
    const ssize_t count = ::readlinkat(fd.get(), name.c_str(), target.data(), target.size());
    if (count < 0) throw os_error(errno, path, kLinkRefused);
    target.resize(static_cast<std::size_t>(count));
    auto [next_folder, next_name] = split_path(target);
    if (next_name.empty() || next_name == "." || next_name == "..") {
      // The link names a folder, or nothing the system can reach.
      Descriptor named(open_folder(fd.get(), target));
      throw os_error(named.get() >= 0 ? EISDIR : errno, path, kLinkRefused);
    }
    if (target.find('/') != std::string::npos) {
      // The folder part is opened from the folder holding the link, so that
      // the system resolves ".." after the links on the way, or refuses.
      Descriptor next(open_folder(fd.get(), next_folder));
      if (next.get() < 0) throw os_error(errno, path, kLinkRefused);
      fd.reset(next.release());
    }
    name = next_name;
    followed_link = true;
  }
  FilePlace place;
  place.folder_ = followed_link ? folder_path(fd.get(), folder) : folder;
  place.name_ = name;
  place.folder_fd_ = fd.release();
  return place;
}

void require_replaceable(const FilePlace& place, std::size_t bytes) {
  struct stat file {}, folder {};
  const bool exists = ::fstatat(place.folder_fd(), place.name().c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(file.st_mode)) throw os_error(EISDIR, place.file(), "the history file cannot be written");
  // The rename over it is refused, as removing it would be.
  if (exists && ::fstat(place.folder_fd(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
      file.st_uid != ::geteuid() && folder.st_uid != ::geteuid() && !may_replace_others_files())
    throw os_error(EPERM, place.file(),
                   "the history file belongs to another user in a folder where only the owner may replace it");
  require_room(place, bytes);
}

void require_room(const FilePlace& place, std::size_t bytes) {
  std::string temporary;
  int fd = -1;
  try {
    fd = create_temporary(place, temporary);
  } catch (const StepFailure& failure) {
    throw os_error(failure.error_number, place.folder(), kFolderRefused);
  }
  Descriptor held(fd);
  try {
    reserve(fd, bytes);
  } catch (const StepFailure& failure) {
    ::unlinkat(place.folder_fd(), temporary.c_str(), 0);
    throw os_error(failure.error_number, place.file(), "the history file cannot be written");
  }
  ::unlinkat(place.folder_fd(), temporary.c_str(), 0);
}

void replace_file_atomically(const FilePlace& place, std::string_view bytes, const std::string& shown) {
  std::string temporary;
  try {
    Descriptor fd(create_temporary(place, temporary));
    try {
      write_all(fd.get(), bytes);
      check(::fsync(fd.get()) == 0);
      check(fd.close_now() == 0);
      check(::renameat(place.folder_fd(), temporary.c_str(), place.folder_fd(), place.name().c_str()) == 0);
    } catch (const StepFailure&) {
      ::unlinkat(place.folder_fd(), temporary.c_str(), 0);
      throw;
    }
    flush_folder(place);
  } catch (const StepFailure& failure) {
    throw os_error(failure.error_number, shown);
  }
}

void replace_file_atomically(const std::string& path, std::string_view bytes) {
  FilePlace place;
  try {
    place = fix_file_place(path);
  } catch (const OSError& error) {
    throw os_error(error.error_number(), path);
  }
  replace_file_atomically(place, bytes, path);
}

void remove_stale_temporaries(const FilePlace& place) {
  const std::string prefix = place.name() + ".tmp-";
  const std::string own = prefix + std::to_string(::getpid()) + "-";
  const int fd = ::openat(place.folder_fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  const auto digits = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name.rfind(prefix, 0) != 0 || name.rfind(own, 0) == 0) continue;
    const std::string rest = name.substr(prefix.size());  // "<pid>-<n>"
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) continue;
    stale.push_back(name);
  }
  for (const std::string& name : stale) ::unlinkat(place.folder_fd(), name.c_str(), 0);
  ::closedir(listing);
}

void remove_stale_temporaries(const std::string& path) {
  try {
    remove_stale_temporaries(fix_file_place(path));
  } catch (const OSError&) {
  }
}

std::optional<std::string> move_file_aside(const FilePlace& place, const std::string& suffix) {
  const int at = place.folder_fd();
  const char* from = place.name().c_str();
  for (int number = 0; number < 10000; ++number) {
    std::string candidate = place.name() + suffix;
    if (number > 0) candidate.append(".").append(std::to_string(number));
    const std::string moved = joined(place.folder(), candidate);
    if (::renameat2(at, from, at, candidate.c_str(), RENAME_NOREPLACE) == 0) return moved;
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS) throw os_error(errno, place.file());
    // No RENAME_NOREPLACE on this file system: test, then rename.
    struct stat status {};
    if (::fstatat(at, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(at, from, at, candidate.c_str()) == 0) return moved;
    if (errno == ENOENT) return std::nullopt;
    throw os_error(errno, place.file());
  }
  throw os_error(EEXIST, place.file());
}

std::optional<std::string> move_file_aside(const std::string& path, const std::string& suffix) {
  return move_file_aside(fix_file_place(path), suffix);
}

}  // namespace tarnwick::ego
