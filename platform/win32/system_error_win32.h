#pragma once
// Turns a Win32 error code into the SystemError the core decides on.
#include <windows.h>

#include "platform/system_error.h"

namespace dorivo::platform {

inline SystemError win32Error(DWORD code) {
  SysError kind = SysError::Other;
  switch (code) {
    case ERROR_SUCCESS: kind = SysError::Success; break;
    case ERROR_FILE_NOT_FOUND: kind = SysError::FileNotFound; break;
    case ERROR_PATH_NOT_FOUND: kind = SysError::PathNotFound; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: kind = SysError::AlreadyExists; break;
    case ERROR_ACCESS_DENIED: kind = SysError::AccessDenied; break;
    default: break;
  }
  return SystemError{kind, static_cast<std::uint32_t>(code)};
}

// GetLastError of the call just made; use it before anything else can overwrite it.
inline SystemError lastWin32Error() { return win32Error(::GetLastError()); }

}  // namespace dorivo::platform
