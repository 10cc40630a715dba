#include "config/tools.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "config/user_errors.h"
#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDockCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/-";

bool isPathByte(unsigned char byte) {
  if (byte <= 0x1F || byte == 0x7F) return false;
  return std::string_view("\\:<>\"|?*").find(static_cast<char>(byte)) == std::string_view::npos;
}

bool isSegmentAllowed(std::u16string_view segment) {
  if (segment.empty()) return false;
  if (segment.back() == u'.' || segment.back() == u' ') return false;
  return !isReservedDeviceName(segment);
}

// An "ipad" path may carry a query, but nothing that could break the address it is put into.
// It is put right after the host and port, so its first byte must be a written '/': "%2F" decodes
// to one, but would run on from the port.
bool isIpadPath(const std::string& ipad) {
  if (!ipad.starts_with('/') || checkUrlPath(ipad).empty()) return false;
  return ipad.find_first_of(std::string_view("\r\n\t#\\\0", 6)) == std::string::npos;
}

std::vector<std::string> readHowto(JsonReader& reader) {
  std::vector<std::string> lines;
  reader.expect(u'[');
  if (reader.accept(u']')) return lines;
  do {
    lines.push_back(toUtf8(reader.readString()));
  } while (reader.accept(u','));
  reader.expect(u']');
  return lines;
}

std::vector<ToolAction> readActions(JsonReader& reader) {
  std::vector<ToolAction> actions;
  reader.expect(u'[');
  if (reader.accept(u']')) return actions;
  do {
    ToolAction action;
    reader.readObject([&](const std::u16string& name) {
      if (name == u"id") {
        action.id = toUtf8(reader.readString());
      } else if (name == u"name") {
        action.name = toUtf8(reader.readString());
      } else {
        reader.skipValue(0);
      }
    });
    if (!isActionId(action.id) || action.name.empty()) throw JsonError();
    for (const ToolAction& earlier : actions) {
      if (earlier.id == action.id) throw JsonError();
    }
    actions.push_back(std::move(action));
  } while (reader.accept(u','));
  reader.expect(u']');
  return actions;
}

// A file name as the system spells it, for a console line: the characters that convert are
// written as they are, each byte (or UTF-16 unit) that doesn't as \xFF (or \uDC80).
template <class Unit>
std::string shownName(std::basic_string_view<Unit> units) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  std::size_t i = 0;
  while (i < units.size()) {
    const auto unit = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(units[i]));
    std::size_t length = 1;
    if constexpr (sizeof(Unit) == 1) {
      length = unit >= 0xF0 ? 4 : unit >= 0xE0 ? 3 : unit >= 0xC0 ? 2 : 1;
    } else {
      length = unit >= 0xD800 && unit <= 0xDBFF ? 2 : 1;
    }
    length = std::min(length, units.size() - i);
    try {
      if constexpr (sizeof(Unit) == 1) {
        toWide(reinterpret_cast<const char*>(units.data() + i), length);
        shown.append(reinterpret_cast<const char*>(units.data() + i), length);
      } else {
        std::u16string part;
        for (std::size_t k = 0; k < length; ++k) {
          part.push_back(static_cast<char16_t>(units[i + k]));
        }
        shown += toUtf8(part);
      }
      i += length;
    } catch (const std::runtime_error&) {
      shown += sizeof(Unit) == 1 ? "\\x" : "\\u";
      for (int shift = sizeof(Unit) == 1 ? 4 : 12; shift >= 0; shift -= 4) {
        shown.push_back(kHex[(unit >> shift) & 0xF]);
      }
      ++i;
    }
  }
  return shown;
}

template <class Unit>
std::string shownName(const std::basic_string<Unit>& units) {
  return shownName(std::basic_string_view<Unit>(units));
}

}  // namespace

namespace {

AppInfo readAppInfo(const fs::path& exeFolder) {
  const TextFile file = readTextFile(exeFolder / "app.json", false);
  const std::u16string text = toWide(file.bytes);
  JsonReader reader(text);
  AppInfo app;
  std::uint32_t port = 0;
  reader.readObject([&](const std::u16string& name) {
    if (name == u"name") {
      app.name = toUtf8(reader.readString());
    } else if (name == u"version") {
      app.version = toUtf8(reader.readString());
    } else if (name == u"port") {
      port = reader.readUnsigned();
    } else {
      throw JsonError();
    }
  });
  reader.expectEnd();
  if (app.name.empty() || port < 1024 || port > 65535) throw JsonError();
  app.port = static_cast<int>(port);
  return app;
}

}  // namespace

AppInfo loadAppInfo(const fs::path& exeFolder) {
  try {
    return readAppInfo(exeFolder);
  } catch (const std::runtime_error& failure) {
    throw std::runtime_error(programFileErrorText(failure.what(), exeFolder / "app.json"));
  }
}

ScanResult scanTools(const fs::path& toolsFolder, Settings settings) {
  ScanResult result;
  std::error_code error;
  fs::directory_iterator entry(toolsFolder, error);
  if (error == std::errc::no_such_file_or_directory) {
    result.settings = std::move(settings);
    return result;
  }
  if (error) throw std::runtime_error(toolsFolderErrorText(toolsFolder));

  const auto skip = [&](const std::string& name, std::string_view reason) {
    // The reason is a sentence of its own ("…が不正です", "…を読めません"): no "です" after it.
    std::string line = "道具を読み飛ばしました (";
    line += name;
    line += ")。理由は ";
    line += reason;
    result.notes.push_back(std::move(line));
    result.skipped.push_back(SkippedTool{name, std::string(reason)});
  };

  for (; entry != fs::directory_iterator(); entry.increment(error)) {
    if (error) break;
    const fs::path& path = entry->path();
    const fs::file_status status = entry->status(error);
    if (error) {
      // Vanished meanwhile, or a link to nothing: not a folder, so not a tool.
      if (error == std::errc::no_such_file_or_directory ||
          status.type() == fs::file_type::not_found) {
        continue;
      }
      // The entry itself can be read but not followed: a link loop, a target we may not see.
      // Only a failure to read the entry itself says something about the whole folder.
      std::error_code entryError;
      static_cast<void>(fs::symlink_status(path, entryError));
      if (entryError) throw std::runtime_error(toolsFolderErrorText(toolsFolder));
      skip(shownName(path.filename().native()), "リンク先を読めません");
      continue;
    }
    if (!fs::is_directory(status)) continue;

    std::string name;
    try {
      name = toUtf8(path.filename().u16string());
    } catch (const std::runtime_error&) {
      skip(shownName(path.filename().native()), "フォルダーの名前の文字が不正です");
      continue;
    }
    try {
      if (!isToolId(name)) throw std::runtime_error("フォルダーの名前が不正です");
      result.tools.insert_or_assign(name, loadTool(path, name));
      settings.tools.try_emplace(name, true);
    } catch (const ToolFileError& failure) {
      skip(name, failure.reason());
    } catch (const std::runtime_error& failure) {
      skip(name, failure.what());
    }
  }
  if (error) throw fs::filesystem_error("directory_iterator::operator++", toolsFolder, error);
  result.settings = std::move(settings);
  return result;
}

Tool loadTool(const fs::path& folder, const std::string& folderName) {
  TextFile file;
  try {
    file = readTextFile(folder / "tool.json", false);
  } catch (const std::runtime_error& failure) {
    throw ToolFileError(failure.what(), std::string("tool.json: ") + failure.what());
  }
  Tool tool = readToolManifest(file.bytes, folderName);
  try {
    tool.publicFolder = loadServedFolder(folder / "public", true);
  } catch (const std::runtime_error& failure) {
    // The header rules' own messages begin with the file's name; the rest are the folder's.
    const std::string message = failure.what();
    throw ToolFileError(message, message.starts_with("_headers") ? "public/" + message
                                                                 : "public: " + message);
  }
  return tool;
}

namespace {

// The 1-based line of a position in the text, counted on from the last position asked about,
// so that a manifest of many members is counted through once.
class LineCounter {
 public:
  explicit LineCounter(std::u16string_view text) : text_(text) {}
  std::size_t lineAt(std::size_t position) {
    position = std::min(position, text_.size());
    if (position < position_) {
      position_ = 0;
      line_ = 1;
    }
    for (; position_ < position; ++position_) {
      if (text_[position_] == u'\n') ++line_;
    }
    return line_;
  }

 private:
  std::u16string_view text_;
  std::size_t position_ = 0;
  std::size_t line_ = 1;
};

std::string atLine(std::size_t line) { return "tool.json の " + std::to_string(line) + " 行目"; }

// The line of the first byte that is not UTF-8.
std::size_t firstBadUtf8Line(std::string_view bytes) {
  std::size_t line = 1;
  for (std::size_t start = 0; start < bytes.size(); ++line) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    try {
      toWide(bytes.substr(start, end - start));
    } catch (const std::runtime_error&) {
      return line;
    }
    start = end + 1;
  }
  return line;
}

}  // namespace

Tool readToolManifest(std::string_view bytes, const std::string& folderName) {
  std::u16string text;
  try {
    text = toWide(bytes);
  } catch (const std::runtime_error& failure) {
    throw ToolFileError(failure.what(), atLine(firstBadUtf8Line(bytes)) + ": " + failure.what());
  }
  JsonReader reader(text);
  LineCounter lines(text);
  Tool tool;
  std::string id;
  bool howtoSeen = false;
  std::map<std::u16string, std::size_t> memberLines;  // the members this reader knows
  try {
    reader.readObject([&](const std::u16string& name) {
      const std::size_t line = lines.lineAt(reader.position());
      if (name == u"id") {
        id = toUtf8(reader.readString());
      } else if (name == u"name") {
        tool.name = toUtf8(reader.readString());
      } else if (name == u"version") {
        tool.version = toUtf8(reader.readString());
      } else if (name == u"dock") {
        tool.dock = toUtf8(reader.readString());
      } else if (name == u"view") {
        tool.view = toUtf8(reader.readString());
      } else if (name == u"ipad") {
        tool.ipad = toUtf8(reader.readString());
        if (!isIpadPath(tool.ipad)) throw JsonError();
      } else if (name == u"howto") {
        tool.howto = readHowto(reader);
        howtoSeen = true;
      } else if (name == u"actions") {
        tool.actions = readActions(reader);
      } else {
        reader.skipValue(0);
        return;
      }
      memberLines[name] = line;
    });
    reader.expectEnd();
  } catch (const std::runtime_error& failure) {
    throw ToolFileError(failure.what(),
                        atLine(lines.lineAt(reader.position())) + ": " + failure.what());
  }
  // A member that is missing, or there but not as it must be: each named, with its line.
  const auto refuse = [&](std::u16string_view member, const std::string& message,
                          const std::string& what) {
    const auto at = memberLines.find(std::u16string(member));
    const std::string name = "\"" + toUtf8(std::u16string(member)) + "\"";
    throw ToolFileError(message, at == memberLines.end()
                                     ? "tool.json に " + name + " がありません"
                                     : atLine(at->second) + ": " + name + " " + what);
  };
  const std::string json = JsonError().what();
  if (id != folderName) {
    refuse(u"id", "id がフォルダーの名前と違います", "がフォルダーの名前と違います");
  }
  if (tool.name.empty()) refuse(u"name", json, "が空です");
  if (tool.version.empty()) refuse(u"version", json, "が空です");
  if (!howtoSeen) refuse(u"howto", json, "");
  if (checkUrlPath(tool.dock).empty() ||
      tool.dock.find_first_not_of(kDockCharacters) != std::string::npos) {
    refuse(u"dock", json, "のパスが不正です");
  }
  if (!tool.view.starts_with('/') || checkUrlPath(tool.view).empty() ||
      tool.view.find_first_of("?#") != std::string::npos) {
    refuse(u"view", json, "のパスが不正です");
  }
  return tool;
}

std::string checkUrlPath(std::string_view path) {
  path = path.substr(0, path.find('?'));
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto byte = static_cast<unsigned char>(path[i]);
    if (byte == '%') {
      if (path.size() - i < 3) return {};
      const int high = hexValue(path[i + 1]);
      const int low = hexValue(path[i + 2]);
      if (high < 0 || low < 0) return {};
      byte = static_cast<unsigned char>(high * 16 + low);
      i += 2;
    }
    if (!isPathByte(byte)) return {};
    decoded.push_back(static_cast<char>(byte));
  }
  if (decoded.empty() || decoded.front() != '/' || decoded.starts_with("//")) return {};
  const bool trailingSlash = decoded.size() >= 2 && decoded.back() == '/';
  if (trailingSlash) decoded.pop_back();

  std::u16string wide;
  try {
    wide = toWide(decoded);
  } catch (const std::runtime_error&) {
    return {};
  }
  if (wide.size() > 1) {
    std::u16string_view rest = std::u16string_view(wide).substr(1);
    for (;;) {
      const std::size_t slash = rest.find(u'/');
      if (!isSegmentAllowed(rest.substr(0, slash))) return {};
      if (slash == std::u16string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  if (trailingSlash) decoded.push_back('/');
  return decoded;
}

bool isReservedDeviceName(std::u16string_view segment) {
  std::u16string base(segment.substr(0, segment.find(u'.')));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& c : base) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  if (base == u"con" || base == u"prn" || base == u"aux" || base == u"nul" || base == u"conin$" ||
      base == u"conout$") {
    return true;
  }
  return base.size() == 4 && (base.starts_with(u"com") || base.starts_with(u"lpt")) &&
         std::u16string_view(u"123456789\u00B9\u00B2\u00B3").find(base[3]) !=
             std::u16string_view::npos;
}

bool isToolId(std::string_view text) {
  return !text.empty() && text.size() <= 24 &&
         text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos &&
         text != "app";
}

bool isActionId(std::string_view text) {
  return !text.empty() && text.size() <= 32 &&
         text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") ==
             std::string_view::npos;
}

const ToolAction* findAction(const Tool& tool, std::string_view actionId) {
  for (const ToolAction& action : tool.actions) {
    if (action.id == actionId) return &action;
  }
  return nullptr;
}

std::vector<SkippedTool> newlySkipped(const std::vector<SkippedTool>& before,
                                      const std::vector<SkippedTool>& now) {
  std::vector<SkippedTool> fresh;
  for (const SkippedTool& tool : now) {
    if (std::find(before.begin(), before.end(), tool) == before.end()) fresh.push_back(tool);
  }
  return fresh;
}

namespace {

std::size_t utf16Units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The longest start of `text` of at most `units` UTF-16 units, cut between characters.
std::string cutToUnits(const std::string& text, std::size_t units) {
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const auto lead = static_cast<unsigned char>(text[end]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t needed = length == 4 ? 2 : 1;
    if (used + needed > units || end + length > text.size()) break;
    used += needed;
    end += length;
  }
  return text.substr(0, end);
}

}  // namespace

Notice skippedToolsNotice(const std::vector<SkippedTool>& skipped) {
  // The shell cuts a balloon's text at 255 UTF-16 units. Every folder shown has its own reason;
  // what to do always fits, and the folders that do not are counted.
  constexpr std::size_t kTextUnits = 255;
  const std::string todo = "tools フォルダーの中を直すと、次の起動で読み込みます。";
  const auto more = [](std::size_t count) { return "ほか " + std::to_string(count) + " 件"; };
  Notice notice;
  notice.title = "道具を読み込めませんでした";
  std::string lines;
  std::size_t shown = 0;
  const std::size_t room = kTextUnits - utf16Units(todo);
  for (const SkippedTool& tool : skipped) {
    const std::string line = "「" + tool.folder + "」 " + tool.reason + "\n";
    const std::size_t left = skipped.size() - shown - 1;
    const std::size_t kept = left == 0 ? 0 : utf16Units(more(left)) + 1;
    if (utf16Units(lines) + utf16Units(line) + kept <= room) {
      lines += line;
      ++shown;
      continue;
    }
    if (shown == 0) {
      // Even the first line is too long: it is cut, and still ends its line.
      lines = cutToUnits(line, room - kept - 2) + "…\n";
      shown = 1;
    }
    break;
  }
  if (shown < skipped.size()) lines += more(skipped.size() - shown) + "\n";
  notice.text = lines + todo;
  return notice;
}

}  // namespace dorivo
