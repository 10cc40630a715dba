#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/posix/system_error_posix.h"
#include "platform/posix/unique_fd.h"

namespace dorivo::platform {
namespace {

FileInfo infoOf(const struct stat& status) {
  return FileInfo{S_ISDIR(status.st_mode), static_cast<std::uint64_t>(status.st_size)};
}

int openFd(const std::filesystem::path& path, int flags, mode_t mode, SystemError& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = errnoErrorAt(errno, path);
    return -1;
  }
  error = SystemError{};
  return fd;
}

// A rename is durable only once the folder that holds the new name is synced.
// Gives 0 or the errno of the failed step.
int syncFolderOf(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) return errno;
  return 0;
}

// ENOENT from a rename: the source is missing (FileNotFound) unless a folder on either side is.
SystemError renameError(int err, const std::filesystem::path& from, const std::filesystem::path& to) {
  if (err == ENOENT && !parentFolderExists(to)) return SystemError{SysError::PathNotFound, ENOENT};
  return errnoErrorAt(err, from);
}

// Whether an open descriptor is a regular file, the only kind given out for reading: its kind
// and size go to `info`, or the reason to `error`.
bool isRegularFile(int fd, SystemError& error, FileInfo& info) {
  // Windows refuses to open a folder as a file; do the same so both builds take one branch.
  struct stat status {};  // stays zero, so not a regular file, when fstat fails
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    error = errnoError(EISDIR);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = errnoError(ENXIO);  // pipes, sockets and devices are not files to read
    return false;
  }
  info = infoOf(status);
  return true;
}

// Absolute, with no empty, "." or ".." part: with no link on the way, such a name is exactly the
// path the kernel would give back for the file it opens.
bool isPlainAbsolute(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  while (true) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

// Cleared when the kernel has no openat2 (before 5.6, or a filter that answers so): no use asking
// again.
std::atomic<bool> openWithoutLinksWorks{true};

}  // namespace

File File::openRead(const std::filesystem::path& path, SystemError& error) {
  FileInfo ignored;
  return openRead(path, error, ignored);
}

File File::openRead(const std::filesystem::path& path, SystemError& error, FileInfo& info) {
  File file;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer without end. It
  // changes nothing for regular files, the only kind this gives out.
  const int fd = openFd(path, O_RDONLY | O_NONBLOCK, 0, error);
  if (fd < 0) return file;
  file.handle_.reset(nativeHandle(fd));
  if (!isRegularFile(fd, error, info)) file.close();
  return file;
}

std::optional<File> File::openReadWithoutLinks(const std::filesystem::path& path, SystemError& error,
                                               FileInfo& info) {
  if (!openWithoutLinksWorks.load(std::memory_order_relaxed) || !isPlainAbsolute(path.native())) {
    return std::nullopt;
  }
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    File file;
    file.handle_.reset(nativeHandle(static_cast<int>(fd)));
    error = SystemError{};
    if (!isRegularFile(static_cast<int>(fd), error, info)) file.close();
    return file;
  }
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
      // Missing or denied before any link was met: the usual open would say the same.
      error = errnoErrorAt(errno, path);
      return File();
    case ENOSYS:
      openWithoutLinksWorks.store(false, std::memory_order_relaxed);
      return std::nullopt;
    default:
      return std::nullopt;  // ELOOP (a link on the way) and anything unforeseen
  }
}

File File::createNew(const std::filesystem::path& path, SystemError& error) {
  File file;
  file.handle_.reset(nativeHandle(openFd(path, O_WRONLY | O_CREAT | O_EXCL, 0600, error)));
  return file;
}

File File::openAttributes(const std::filesystem::path& path, SystemError& error) {
  File file;
  // O_PATH opens files and folders alike without needing read permission; fstat and the
  // /proc/self/fd link work on it.
  file.handle_.reset(nativeHandle(openFd(path, O_PATH, 0, error)));
  return file;
}

bool File::isOpen() const { return handle_.valid(); }

void File::close() { handle_.reset(); }

std::optional<std::size_t> File::read(void* buffer, std::size_t size) {
  if (!isOpen()) return std::nullopt;
  ssize_t got;
  do {
    got = ::read(descriptorOf(handle_.get()), buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  return static_cast<std::size_t>(got);
}

bool File::writeAll(const void* data, std::size_t size) {
  if (FileFaults::takeWrite()) return false;
  if (!isOpen()) return false;
  ssize_t written;
  do {
    written = ::write(descriptorOf(handle_.get()), data, size);
  } while (written < 0 && errno == EINTR);
  return written >= 0 && static_cast<std::size_t>(written) == size;
}

bool File::flush() {
  if (FileFaults::takeFlush()) return false;
  return isOpen() && ::fsync(descriptorOf(handle_.get())) == 0;
}

std::optional<bool> File::isDirectory() const {
  struct stat info {};
  if (!isOpen() || ::fstat(descriptorOf(handle_.get()), &info) != 0) return std::nullopt;
  return S_ISDIR(info.st_mode);
}

std::optional<std::uint64_t> File::size() const {
  struct stat info {};
  if (!isOpen() || ::fstat(descriptorOf(handle_.get()), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

std::optional<FileInfo> File::info() const {
  struct stat status {};
  if (!isOpen() || ::fstat(descriptorOf(handle_.get()), &status) != 0) return std::nullopt;
  return infoOf(status);
}

std::optional<std::filesystem::path> File::finalPath() const {
  if (!isOpen()) return std::nullopt;
  const int fd = descriptorOf(handle_.get());
  // The kernel keeps the path of every open descriptor; its /proc link gives it whole, already
  // free of links, "." and "..", in one call (realpath on the link would walk and re-read every
  // component of the answer).
  char link[40];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string target(256, '\0');
  while (true) {
    const ssize_t length = ::readlink(link, target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    if (target.size() >= (std::size_t{1} << 20)) return std::nullopt;
    target.resize(target.size() * 2);  // cut short: ask again with room to spare
  }
  // Anything but an absolute path ("pipe:[...]", "anon_inode:...") names no file.
  if (target.empty() || target.front() != '/') return std::nullopt;
  // A removed file keeps its old path with " (deleted)" after it; it has no name any more.
  constexpr std::string_view kDeleted = " (deleted)";
  if (std::string_view(target).ends_with(kDeleted)) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_nlink == 0) return std::nullopt;
  }
  return std::filesystem::path(std::move(target));
}

SystemError replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (FileFaults::takeReplace()) return errnoError(EIO);
  if (::rename(from.c_str(), to.c_str()) != 0) return renameError(errno, from, to);
  return errnoError(syncFolderOf(to));
}

SystemError renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return renameError(err, from, to);
    // File systems without RENAME_NOREPLACE: link refuses an existing name just the same.
    if (::link(from.c_str(), to.c_str()) != 0) return renameError(errno, from, to);
    if (::unlink(from.c_str()) != 0) return errnoErrorAt(errno, from);
  }
  return errnoError(syncFolderOf(to));
}

SystemError removeFile(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return errnoErrorAt(errno, path);
  return {};
}

}  // namespace dorivo::platform
