#pragma once
// The error codes the core makes decisions on, under their Windows names. The POSIX build maps
// errno onto the same few values so that both builds take the same branches.
#include <cstdint>
#include <string>

namespace dorivo::platform {

enum class SysError : std::uint32_t {
  Success = 0,
  FileNotFound,   // ERROR_FILE_NOT_FOUND: the last component is missing
  PathNotFound,   // ERROR_PATH_NOT_FOUND: a folder on the way is missing
  AlreadyExists,  // ERROR_ALREADY_EXISTS / ERROR_FILE_EXISTS
  AccessDenied,   // ERROR_ACCESS_DENIED / EACCES / EPERM / EROFS
  Other,
};

// What a failed call left behind: the mapped kind and the raw code (GetLastError or errno),
// captured next to the call that set it.
struct SystemError {
  SysError kind = SysError::Success;
  std::uint32_t code = 0;
  explicit operator bool() const { return kind != SysError::Success; }
};

}  // namespace dorivo::platform
