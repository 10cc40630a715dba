#pragma once
// Start with Windows: the value "Dorivo" under HKEY_CURRENT_USER\<hub.runKey> holding
// hub.autostartCommand. The registry value itself is the truth; nothing is cached.
#include <filesystem>
#include <string>
#include <string_view>

namespace dorivo {

struct Hub;
struct Options;

// `"exe" --background`, plus --data-dir and --tools-dir when those were given.
std::u16string autostartCommandLine(const std::filesystem::path& exePath, const Options& options);

// One argument in double quotes, escaped so that CommandLineToArgvW gives back `text`.
std::u16string quoteArgument(std::u16string_view text);

// Whether the value exists (whatever its data). Throws "自動で起動する設定を読めません".
bool isAutostartOn(const Hub& hub);

// Writes or deletes the value; deleting an absent one succeeds. Throws
// "自動で起動する設定を変えられません".
void setAutostart(const Hub& hub, bool on);

}  // namespace dorivo
