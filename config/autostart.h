#pragma once
// Start with Windows: the value "Dorivo" under HKEY_CURRENT_USER\<runKey> holding the command
// that starts the program (a portable copy names a value of its own, so that it and an installed
// copy never read or remove each other's). The registry value itself is the truth; nothing is
// cached.
#include <string>
#include <string_view>

namespace dorivo {

// One argument in double quotes, escaped so that CommandLineToArgvW gives back `text`.
std::u16string quoteArgument(std::u16string_view text);

// Whether the value exists (whatever its data). Throws "自動で起動する設定を読めません".
inline constexpr std::u16string_view kRunValueName = u"Dorivo";
bool isAutostartOn(const std::u16string& runKey, std::u16string_view valueName = kRunValueName);

// Writes `command` as the value, or deletes it; deleting an absent one succeeds. Throws
// "自動で起動する設定を変えられません".
void setAutostart(const std::u16string& runKey, const std::u16string& command, bool on,
                  std::u16string_view valueName = kRunValueName);

}  // namespace dorivo
