#pragma once
// Values under HKEY_CURRENT_USER, as far as starting with Windows needs them. `subKey` is a path
// below HKEY_CURRENT_USER such as u"Software\\Microsoft\\Windows\\CurrentVersion\\Run" (no leading
// backslash). Every call returns the raw outcome: a missing key or value gives FileNotFound (or
// PathNotFound), which the caller decides about; other failures are AccessDenied or Other.
//
// The POSIX build keeps the same contract with a stand-in store of plain files, so the headless
// program and native tests behave as on Windows: the folder named by DORIVO_REGISTRY_DIR, else
// $XDG_CONFIG_HOME/dorivo-registry, else $HOME/.config/dorivo-registry. Each key is a folder, each
// value a file "<name>.value" holding its UTF-8 text; names are stored lowercase-escaped, so they
// match without regard to ASCII case, as registry names do.
#include <string>

#include "platform/system_error.h"

namespace dorivo::platform {

// Success when the value exists, whatever its type; its data is not read.
SystemError queryUserValue(const std::u16string& subKey, const std::u16string& valueName);
// Creates the key when needed (non-volatile) and sets the value to `data` as REG_SZ, stored
// with its terminating NUL.
SystemError setUserStringValue(const std::u16string& subKey, const std::u16string& valueName,
                               const std::u16string& data);
// Deletes the value; the key stays.
SystemError deleteUserValue(const std::u16string& subKey, const std::u16string& valueName);
// Deletes the key with everything below it. For tests that made a key of their own.
SystemError deleteUserKeyTree(const std::u16string& subKey);

}  // namespace dorivo::platform
