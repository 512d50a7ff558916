#include "tarnwick/base/ego/evaluation/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "tarnwick/base/ego/evaluation/os_error.h"

namespace tarnwick::ego {
namespace {

// An open descriptor that closes itself unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { if (fd_ >= 0) ::close(fd_); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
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

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Creates a fresh temporary file next to target; its name goes to name.
int create_temporary(const std::string& target, std::string& name) {
  static std::atomic<unsigned> counter{0};
  struct stat old_status {};
  const bool has_old = ::stat(target.c_str(), &old_status) == 0 && S_ISREG(old_status.st_mode);
  for (;;) {
    name = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    check(fd >= 0);
    if (has_old && ::fchmod(fd, old_status.st_mode & 07777) != 0) {
      const int error_number = errno;
      ::close(fd);
      ::unlink(name.c_str());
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

// Makes the rename durable. File systems that cannot flush a directory say
// so with EINVAL; there is nothing more to do on them.
void flush_directory(const std::string& directory) {
  Descriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  check(fd.get() >= 0);
  if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) throw StepFailure{errno};
}

}  // namespace

std::string write_target(const std::string& path) {
  std::string current = path;
  // Link by link, as the kernel follows them (and gives up after 40, a
  // loop): realpath(3) would stop at a link to a file not made yet.
  for (int links = 0; links < 40; ++links) {
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
    std::error_code error;
    const std::filesystem::path next = std::filesystem::read_symlink(current, error);
    if (error) break;
    // Relative to the folder that holds the link; ".." is left to the file
    // system, which takes it after the links on the way.
    current = next.is_absolute() ? next.string() : (std::filesystem::path(directory_of(current)) / next).string();
  }
  if (current == path) return path;
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(current, error);
  return error ? current : resolved.string();
}

void require_writable_folder(const std::string& path) {
  const std::string target = write_target(path);
  std::string temporary;
  try {
    Descriptor fd(create_temporary(target, temporary));
    ::unlink(temporary.c_str());
  } catch (const StepFailure& failure) {
    throw os_error(failure.error_number, directory_of(target));
  }
}

void replace_file_atomically(const std::string& path, std::string_view bytes) {
  const std::string target = write_target(path);
  std::string temporary;
  try {
    Descriptor fd(create_temporary(target, temporary));
    try {
      write_all(fd.get(), bytes);
      check(::fsync(fd.get()) == 0);
      check(fd.close_now() == 0);
      check(::rename(temporary.c_str(), target.c_str()) == 0);
    } catch (const StepFailure&) {
      ::unlink(temporary.c_str());
      throw;
    }
    flush_directory(directory_of(target));
  } catch (const StepFailure& failure) {
    throw os_error(failure.error_number, path);
  }
}

void remove_stale_temporaries(const std::string& path) {
  const std::string target = write_target(path);
  const std::size_t slash = target.rfind('/');
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp-";
  const std::string own = prefix + std::to_string(::getpid()) + "-";
  std::error_code error;
  for (std::filesystem::directory_iterator entry(directory_of(target), error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.rfind(prefix, 0) != 0 || name.rfind(own, 0) == 0) continue;
    const std::string rest = name.substr(prefix.size());  // "<pid>-<n>"
    const std::size_t dash = rest.find('-');
    const auto digits = [](const std::string& text) {
      return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    if (dash == std::string::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) continue;
    std::error_code ignored;
    std::filesystem::remove(entry->path(), ignored);
  }
}

std::optional<std::string> move_file_aside(const std::string& path, const std::string& suffix) {
  for (int number = 0; number < 10000; ++number) {
    std::string candidate = path + suffix;
    if (number > 0) candidate.append(".").append(std::to_string(number));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return std::nullopt;
    if (errno != EINVAL && errno != ENOSYS) throw os_error(errno, path);
    // No RENAME_NOREPLACE on this file system: test, then rename.
    struct stat status {};
    if (::lstat(candidate.c_str(), &status) == 0) continue;
    if (::rename(path.c_str(), candidate.c_str()) == 0) return candidate;
    if (errno == ENOENT) return std::nullopt;
    throw os_error(errno, path);
  }
  throw os_error(EEXIST, path);
}

}  // namespace tarnwick::ego
