#pragma once
// Maps errno onto the Windows-named kinds. ENOENT is split the way Windows splits it: the last
// component missing (FileNotFound) or a folder on the way missing (PathNotFound).
#include <filesystem>

#include "platform/system_error.h"

namespace dorivo::platform {

// errno without path context; ENOENT becomes FileNotFound.
SystemError errnoError(int err);
// errno of a call on `path`; ENOENT is FileNotFound only when the parent folder exists.
SystemError errnoErrorAt(int err, const std::filesystem::path& path);
// True when the folder that would hold `path` exists and is a folder.
bool parentFolderExists(const std::filesystem::path& path);

}  // namespace dorivo::platform
