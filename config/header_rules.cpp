#include "config/header_rules.h"

#include <stdexcept>

#include "platform/files.h"
#include "text/text.h"

namespace dorivo {
namespace {

constexpr std::string_view kBlank = " \t\r\n";
constexpr std::string_view kTokenCharacters =
    "!#$%&'*+-.^`_|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Headers that the server sets itself; a rule may not add or change them.
bool isServerHeader(std::string_view lowerName) {
  return lowerName.starts_with("access-control-") || lowerName == "cache-control" ||
         lowerName == "content-type" || lowerName == "content-length" ||
         lowerName == "connection" || lowerName == "transfer-encoding" ||
         lowerName == "keep-alive";
}

bool isHeaderValue(std::string_view value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

[[noreturn]] void badHeader() { throw std::runtime_error("_headers の見出しが不正です"); }

}  // namespace

std::vector<HeaderRule> parseHeaderRules(std::string_view text) {
  std::vector<HeaderRule> rules;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;

    const std::string_view trimmed = trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (line.front() != ' ' && line.front() != '\t') {
      rules.push_back(HeaderRule{std::string(trimmed), {}});
      continue;
    }
    const std::size_t colon = trimmed.find(':');
    if (rules.empty() || colon == std::string_view::npos) continue;
    const std::string_view name = trim(trimmed.substr(0, colon));
    const std::string_view value = trim(trimmed.substr(colon + 1));
    if (isServerHeader(lowerAscii(name))) continue;
    if (name.empty() || name.find_first_not_of(kTokenCharacters) != std::string_view::npos) {
      badHeader();
    }
    if (!isHeaderValue(value)) badHeader();
    rules.back().headers.emplace_back(std::string(name), std::string(value));
  }
  return rules;
}

ServedFolder loadServedFolder(const std::filesystem::path& folder, bool readHeaderFile) {
  platform::SystemError error;
  const platform::File handle = platform::File::openAttributes(folder, error);
  const std::optional<bool> isDirectory =
      handle.isOpen() ? handle.isDirectory() : std::optional<bool>();
  if (!isDirectory || !*isDirectory) throw std::runtime_error("設定のフォルダーが見つかりません");

  const std::optional<std::filesystem::path> finalPath = handle.finalPath();
  if (!finalPath || finalPath->empty()) throw std::runtime_error("設定のフォルダーを開けません");
  ServedFolder served;
  served.root = *finalPath;
  if (served.root.native().back() != std::filesystem::path::preferred_separator) {
    served.root += std::filesystem::path::preferred_separator;
  }
  if (!readHeaderFile) return served;

  const TextFile file = readTextFile(served.root / "_headers", true);
  if (!file.exists) {
    served.rules.push_back(HeaderRule{
        "/*", {{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}}});
    return served;
  }
  toWide(file.bytes);  // the whole file must be UTF-8; the lines are then read as bytes
  served.rules = parseHeaderRules(file.bytes);
  return served;
}

}  // namespace dorivo
