#pragma once
// The errors a user meets when a file or folder of Dorivo fails them: the first line is the short
// sentence scripts and the console know, then the file or folder (with the system's own
// separators) and what to do, in Japanese.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dorivo {

// A save of settings.json that did not reach the disk (a full disk, a read-only folder), thrown
// by saveSettings with settingsFolderErrorText or settingsSaveErrorText. What it says is the
// sentence the streamer is shown; the old file is intact and the change was not made.
class SettingsSaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The path as UTF-8 with the system's separators; only the last name when the path can't be
// shown as UTF-8.
std::string pathText(const std::filesystem::path& path);

// The data folder (or one of its parents) could not be made.
std::string dataFolderErrorText(const std::filesystem::path& folder);
// No new file can be made in the folder that holds settings.json (read-only, full, gone).
std::string settingsFolderErrorText(const std::filesystem::path& folder);
// settings.json could not be written or replaced.
std::string settingsSaveErrorText(const std::filesystem::path& file);
// A damaged settings.json could not be renamed out of the way.
std::string settingsBackupErrorText(const std::filesystem::path& file);
// The tools folder is there but can't be listed.
std::string toolsFolderErrorText(const std::filesystem::path& folder);
// A file or folder that ships with Dorivo is missing or unreadable (app.json, pair): the reason
// the reading gave, then the path and what to do.
std::string programFileErrorText(std::string_view reason, const std::filesystem::path& path);

}  // namespace dorivo
