#pragma once
// A served folder: its resolved root and the response header rules of its _headers file.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dorivo {

struct HeaderRule {
  std::string pattern;                                      // the pattern line, trimmed
  std::vector<std::pair<std::string, std::string>> headers; // (name as written, value)
  bool operator==(const HeaderRule&) const = default;
};

struct ServedFolder {
  std::filesystem::path root;     // final path (links followed), ending with a separator
  std::vector<HeaderRule> rules;  // in file order
  bool operator==(const ServedFolder&) const = default;
};

// Resolves `folder` and, with `readHeaderFile`, reads its optional _headers file (a missing file
// gives the default rule "/*" with nosniff and no-referrer). Throws "設定のフォルダーが見つかりません",
// "設定のフォルダーを開けません", the file and UTF-8 errors, or "_headers の見出しが不正です".
ServedFolder loadServedFolder(const std::filesystem::path& folder, bool readHeaderFile);

// The rules of a _headers text already known to be UTF-8. Throws "_headers の見出しが不正です".
std::vector<HeaderRule> parseHeaderRules(std::string_view text);

}  // namespace dorivo
