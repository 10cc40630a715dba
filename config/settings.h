#pragma once
// settings.json: the Settings record, its reader and exact writer, loading with repair of a
// broken file, the atomic save, and the secret key's making and comparison.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/hotkey.h"
#include "platform/system.h"

namespace dorivo {

inline constexpr int defaultLanPort = 47821;

// A plain value, copied freely. Maps are ordered byte-wise by their keys.
struct Settings {
  std::string key;                        // 16 characters of lowercase base32
  int port = 0;                           // 1024..65535
  int lanPort = defaultLanPort;           // 1024..65535
  std::map<std::string, bool> tools;      // tool id -> enabled
  std::map<ActionRef, HotKey> keys;       // hotkey bindings
  bool operator==(const Settings&) const = default;
};

// The console's first line about a broken settings.json, always the same.
inline constexpr std::string_view kBrokenSettingsLine =
    "壊れた settings.json を残しました。新しい設定を作ります";

struct LoadedSettings {
  Settings settings;
  bool madeNew = false;  // the file was missing or broken, so the settings are new and unsaved
  bool firstStart = false;  // there was no file at all
  // Lines for the console after a repair: kBrokenSettingsLine, then the lines of `notice`.
  std::vector<std::string> notes;
  std::string notice;  // after a repair: what was kept and reset, for the user (lines split by LF)
};

// How often a settings.json that is there but can't be opened or read is tried, and what
// happens between two tries. Another program (a sync client, a virus scanner) usually lets go
// of the file within a moment.
struct SettingsReadRetry {
  int attempts = 5;
  std::function<void()> pause;  // empty: wait a quarter of a second
};

// Reads settings.json. A missing file gives new settings with a fresh key and `defaultPort`;
// a file whose content is broken is kept as a backup, every member that can still be read is
// kept (salvageSettings), the rest is made new, and `notice` tells the user.
// A file that can't be opened or read even after the retries is left as it is and nothing is
// written: throws the text of unreadableSettingsText. Also throws when the backup or the key
// fails.
LoadedSettings loadSettings(const std::filesystem::path& path, int defaultPort);
LoadedSettings loadSettings(const std::filesystem::path& path, int defaultPort,
                            const SettingsReadRetry& retry);

// "settings.json を読めません。…（<path>）", the path with the system's own separators.
std::string unreadableSettingsText(const std::filesystem::path& path);

// Settings from the file's bytes; throws JsonError or the UTF-8 error.
Settings parseSettings(std::string_view bytes);

// The exact bytes saveSettings writes: eight lines, LF only, no byte order mark.
std::string settingsText(const Settings& settings);

// Replaces the file atomically through a new temporary file in the same folder. Throws
// settingsFolderErrorText or settingsSaveErrorText (config/user_errors.h); the old file is then
// intact.
void saveSettings(const std::filesystem::path& path, const Settings& settings);

// Removes the temporary files that saves of `path` left beside it when the program was killed
// in the middle of one: they hold a copy of the key. For the start, before anything saves.
void removeSaveLeftovers(const std::filesystem::path& path);

// Renames the file to a free "settings.broken-<UTC time>[-n].json" beside it and gives that
// name. Throws settingsBackupErrorText.
std::filesystem::path backupBrokenSettings(const std::filesystem::path& path);
// The same with the time stamp given, so that a test can make two backups in one millisecond.
std::filesystem::path backupBrokenSettings(const std::filesystem::path& path,
                                           const platform::UtcTime& now);

// 16 lowercase base32 characters from 10 secure random bytes. Throws "合い言葉を作れません".
std::string generateKey();

// Constant-time comparison for secrets: no early exit once the lengths are equal.
bool keysEqual(std::string_view a, std::string_view b);

}  // namespace dorivo
