#include <windows.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "platform/files.h"
#include "platform/win32/system_error_win32.h"
#include "platform/win32/unique_win32.h"

namespace dorivo::platform {
namespace {

// The open handle, or kInvalidHandle with `error` filled.
NativeHandle openHandle(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition,
                        DWORD flags, SystemError& error) {
  HANDLE opened = ::CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    error = lastWin32Error();
    return kInvalidHandle;
  }
  error = SystemError{};
  return nativeHandle(opened);
}

}  // namespace

File File::openRead(const std::filesystem::path& path, SystemError& error) {
  File file;
  file.handle_.reset(
      openHandle(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, error));
  return file;
}

File File::openRead(const std::filesystem::path& path, SystemError& error, FileInfo& info) {
  File file = openRead(path, error);
  if (file.isOpen()) {
    const std::optional<FileInfo> known = file.info();
    if (known) {
      info = *known;
    } else {
      error = lastWin32Error();
      file.close();
    }
  }
  return file;
}

File File::createNew(const std::filesystem::path& path, SystemError& error) {
  File file;
  file.handle_.reset(openHandle(path, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, error));
  return file;
}

File File::openAttributes(const std::filesystem::path& path, SystemError& error) {
  File file;
  // Backup semantics is what lets CreateFileW open a folder.
  file.handle_.reset(openHandle(path, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, error));
  return file;
}

bool File::isOpen() const { return handle_.valid(); }

void File::close() { handle_.reset(); }

std::optional<std::size_t> File::read(void* buffer, std::size_t size) {
  if (!isOpen()) return std::nullopt;
  DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
  DWORD got = 0;
  if (!::ReadFile(win32Handle(handle_.get()), buffer, chunk, &got, nullptr)) return std::nullopt;
  return got;
}

bool File::writeAll(const void* data, std::size_t size) {
  if (FileFaults::takeWrite()) return false;
  if (!isOpen() || size > std::numeric_limits<DWORD>::max()) return false;
  DWORD written = 0;
  if (!::WriteFile(win32Handle(handle_.get()), data, static_cast<DWORD>(size), &written, nullptr)) {
    return false;
  }
  return written == size;
}

bool File::flush() {
  if (FileFaults::takeFlush()) return false;
  return isOpen() && ::FlushFileBuffers(win32Handle(handle_.get()));
}

std::optional<bool> File::isDirectory() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!isOpen() || !::GetFileInformationByHandle(win32Handle(handle_.get()), &info)) {
    return std::nullopt;
  }
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::optional<std::uint64_t> File::size() const {
  LARGE_INTEGER result{};
  if (!isOpen() || !::GetFileSizeEx(win32Handle(handle_.get()), &result)) return std::nullopt;
  return static_cast<std::uint64_t>(result.QuadPart);
}

std::optional<FileInfo> File::info() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!isOpen() || !::GetFileInformationByHandle(win32Handle(handle_.get()), &info)) {
    return std::nullopt;
  }
  return FileInfo{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                  (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

// Windows has no open that refuses reparse points on the way, so the final path is always asked
// of the handle.
std::optional<File> File::openReadWithoutLinks(const std::filesystem::path& /*path*/, SystemError& /*error*/,
                                               FileInfo& /*info*/) {
  return std::nullopt;
}

std::optional<std::filesystem::path> File::finalPath() const {
  if (!isOpen()) return std::nullopt;
  const HANDLE handle = win32Handle(handle_.get());
  // Measure, then fetch; the first call's answer counts the terminating NUL.
  DWORD needed = ::GetFinalPathNameByHandleW(handle, nullptr, 0, 0);
  if (needed == 0) return std::nullopt;
  std::vector<wchar_t> buffer(needed);
  DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), needed, 0);
  if (length == 0 || length >= needed) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer.data(), length));
}

SystemError replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (FileFaults::takeReplace()) return win32Error(ERROR_WRITE_FAULT);
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return lastWin32Error();
  }
  return {};
}

SystemError renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return lastWin32Error();
  return {};
}

SystemError removeFile(const std::filesystem::path& path) {
  if (!::DeleteFileW(path.c_str())) return lastWin32Error();
  return {};
}

}  // namespace dorivo::platform
