#include "platform/posix/system_error_posix.h"

#include <sys/stat.h>

#include <cerrno>

namespace dorivo::platform {

SystemError errnoError(int err) {
  SysError kind = SysError::Other;
  switch (err) {
    case 0: kind = SysError::Success; break;
    case ENOENT: kind = SysError::FileNotFound; break;
    case ENOTDIR: kind = SysError::PathNotFound; break;
    case EEXIST: kind = SysError::AlreadyExists; break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: kind = SysError::AccessDenied; break;  // Windows refuses a folder as a file
    default: break;
  }
  return SystemError{kind, static_cast<std::uint32_t>(err)};
}

bool parentFolderExists(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  struct stat info {};
  return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

SystemError errnoErrorAt(int err, const std::filesystem::path& path) {
  SystemError error = errnoError(err);
  if (err == ENOENT && !parentFolderExists(path)) error.kind = SysError::PathNotFound;
  return error;
}

}  // namespace dorivo::platform
