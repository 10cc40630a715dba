#pragma once
// Files as the core needs them. Paths are std::filesystem::path (UTF-16 on Windows, UTF-8 bytes
// on Linux). Directory listing and create_directories come from std::filesystem itself.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/system_error.h"
#include "platform/unique_handle.h"

namespace dorivo::platform {

// What one query on an open handle tells: folder or not, and the size in bytes.
struct FileInfo {
  bool directory = false;
  std::uint64_t size = 0;
};

// One open file or folder. Move-only; the destructor closes it.
class File {
 public:
  File() = default;
  File(File&& other) noexcept = default;
  File& operator=(File&& other) noexcept = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() = default;

  // The openers give a closed File and fill `error` when they fail: FileNotFound when the last
  // component is missing, PathNotFound when a folder on the way is.

  // Existing file, read access, others may only read. A folder does not open (AccessDenied).
  // With `info`, the opened file's kind and size come back from the open, sparing the caller a
  // query of its own; a file whose kind and size can't be read is then not given out.
  static File openRead(const std::filesystem::path& path, SystemError& error);
  static File openRead(const std::filesystem::path& path, SystemError& error, FileInfo& info);
  // openRead, and the opened file's final path as finalPath() gives it. A file whose final path
  // can't be had is not given out (FileNotFound). Where the system can open a name while refusing
  // every link on the way, an absolute name free of ".", ".." and empty parts that opens so is its
  // own final path, and the question about the handle is spared: the static-file server asks
  // this for every request.
  static File openReadFinal(const std::filesystem::path& path, SystemError& error, FileInfo& info,
                            std::filesystem::path& finalPath);
  // A new file for writing; fails with AlreadyExists when the name is taken. No sharing; on
  // POSIX the file is made readable by its owner only (it may hold the key).
  static File createNew(const std::filesystem::path& path, SystemError& error);
  // Any existing file or folder, attributes only, sharing everything (folders open too).
  static File openAttributes(const std::filesystem::path& path, SystemError& error);

  bool isOpen() const;
  void close();
  // The open handle itself, for the platform's own calls (sending a file to a socket).
  NativeHandle handle() const { return handle_.get(); }

  // Bytes read (0 at the end), or nullopt on failure.
  std::optional<std::size_t> read(void* buffer, std::size_t size);
  // One write call: true only when every byte was accepted.
  bool writeAll(const void* data, std::size_t size);
  // Flushes the file's buffers to the disk.
  bool flush();
  // Folder test and size for an open handle; nullopt when the information can't be read.
  std::optional<bool> isDirectory() const;
  std::optional<std::uint64_t> size() const;
  // Both in one query.
  std::optional<FileInfo> info() const;
  // The system's final path of the open handle, links followed (\\?\ form on Windows): one
  // question to the system about the handle itself, never a walk along the name. Nothing for a
  // file that no longer has a name (on POSIX, one removed while open).
  std::optional<std::filesystem::path> finalPath() const;

 private:
  // openReadFinal's quick way: the file opened with no link allowed on the way, or closed with
  // the error when the name surely names nothing to read; nullopt when this way can't tell (a
  // link on the way, a name that is not plain, no such call here), and the usual way must.
  static std::optional<File> openReadWithoutLinks(const std::filesystem::path& path, SystemError& error,
                                                  FileInfo& info);

  UniqueNativeHandle handle_;
};

// Renames `from` over `to`, replacing it, and returns only when the change reached the disk
// (POSIX: the folder is synced after the rename).
SystemError replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames `from` to `to` with write-through; fails with AlreadyExists when `to` exists. Both
// names must be in the same folder or at least on the same volume.
SystemError renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
SystemError removeFile(const std::filesystem::path& path);

// Lets a test make the next write, flush or replace fail, to prove that a failed save loses
// nothing. Production code never sets these.
// Each flag is consumed by the next File::writeAll, File::flush or replaceFile, in any thread.
struct FileFaults {
  static void failNextWrite();
  static void failNextFlush();
  static void failNextReplace();
  static void clear();

  // Used by the platform's file calls: true (and the flag cleared) when a failure is due.
  static bool takeWrite();
  static bool takeFlush();
  static bool takeReplace();
};

}  // namespace dorivo::platform
