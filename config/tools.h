#pragma once
// app.json, the tool catalogue (one folder per tool with tool.json and public), and the path and
// name rules that the catalogue and the HTTP server share.
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/header_rules.h"
#include "config/settings.h"

namespace dorivo {

struct AppInfo {
  std::string name;     // not empty
  std::string version;  // may be empty
  int port = 0;         // 1024..65535: the port new settings start with
};

struct ToolAction {
  std::string id;    // passes isActionId
  std::string name;  // not empty
  bool operator==(const ToolAction&) const = default;
};

struct Tool {
  std::string name;
  std::string version;
  std::string dock;  // as written in tool.json, begins with '/'
  std::string view;  // as written, begins with '/'
  std::string ipad;  // as written; empty when the tool has no iPad page
  std::vector<std::string> howto;
  std::vector<ToolAction> actions;  // file order, unique ids
  ServedFolder publicFolder;        // the tool's "public" folder with its header rules
  bool operator==(const Tool&) const = default;
};

// Tool id -> Tool, ordered byte-wise.
using Catalogue = std::map<std::string, Tool>;

// A folder of the tools folder that a scan could not load, with the reason, both shown as
// UTF-8 (a name that isn't UTF-8 is shown with escapes). The reason is the user's own: it names
// the file, and the line where there is one ("tool.json の 3 行目: JSON の形が不正です").
struct SkippedTool {
  std::string folder;
  std::string reason;
  bool operator==(const SkippedTool&) const = default;
};

struct ScanResult {
  Settings settings;  // the settings passed in, with newly found tools added as enabled
  Catalogue tools;
  // Lines for the console: one per skipped folder or unfollowable link, with the reason.
  std::vector<std::string> notes;
  // The same folders with their reasons, in the same order: what a list of tools shows greyed
  // beside the loaded ones (the Hub keeps the last scan's as Hub::skippedTools).
  std::vector<SkippedTool> skipped;
};

// A tool folder's failure and where it lies. what() is the bare message (the JSON reader's
// "JSON の形が不正です", a file's message, "id がフォルダーの名前と違います"); `reason` says it for the
// user with the file, the line where there is one, and the member at fault.
class ToolFileError : public std::runtime_error {
 public:
  ToolFileError(const std::string& message, std::string reason)
      : std::runtime_error(message), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// The folders of `now` that `before` did not skip for the same reason: what the user has not
// been told yet.
std::vector<SkippedTool> newlySkipped(const std::vector<SkippedTool>& before,
                                      const std::vector<SkippedTool>& now);

// The balloon that tells the user of skipped folders, without a console: a title and a text
// that fit the notification area (at most 63 and 255 UTF-16 units), one line per folder with its
// own reason (as many as fit, then how many more), and what to do. `skipped` must not be empty.
struct Notice {
  std::string title;
  std::string text;
};
Notice skippedToolsNotice(const std::vector<SkippedTool>& skipped);

// Reads exeFolder/app.json. Throws programFileErrorText (config/user_errors.h) naming it when
// it is missing, unreadable or not the expected object.
AppInfo loadAppInfo(const std::filesystem::path& exeFolder);

// Loads every tool folder; a tool that fails is skipped with one note, and so is an entry whose
// name does not convert or a link that can't be followed. A missing tools folder gives an empty
// catalogue. Throws "道具のフォルダーを読めません", or a file-system error when the folder's
// own entries can't be read or listed.
ScanResult scanTools(const std::filesystem::path& toolsFolder, Settings settings);

// One tool folder. Throws ToolFileError (JsonError's message, file errors, "id がフォルダーの名前と
// 違います", the served-folder errors, each with where it lies).
Tool loadTool(const std::filesystem::path& folder, const std::string& folderName);

// The tool.json bytes of the folder `folderName`, everything but the public folder. Throws what
// loadTool throws for the file's contents: a ToolFileError naming tool.json.
Tool readToolManifest(std::string_view bytes, const std::string& folderName);

// The percent-decoded path, or "" when the path is not acceptable as a served file path.
std::string checkUrlPath(std::string_view path);

// True for names Windows reserves for devices (con, nul.txt, COM1, lpt², ...).
bool isReservedDeviceName(std::u16string_view segment);

// 1 to 24 of a-z 0-9, and not "app".
bool isToolId(std::string_view text);
// 1 to 32 of a-z 0-9 '_' '-'.
bool isActionId(std::string_view text);

// The tool's action with this id, or nullptr. The pointer lives as long as `tool`.
const ToolAction* findAction(const Tool& tool, std::string_view actionId);

}  // namespace dorivo
