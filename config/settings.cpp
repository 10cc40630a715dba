#include "config/settings.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "config/settings_repair.h"
#include "config/tools.h"
#include "config/user_errors.h"
#include "platform/files.h"
#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

constexpr std::string_view kBase32 = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::size_t kKeyLength = 16;
constexpr std::size_t kKeyRandomBytes = 10;

bool isPortNumber(std::uint32_t number) { return number >= 1024 && number <= 65535; }

bool isKey(std::string_view key) {
  if (key.size() != kKeyLength) return false;
  for (char c : key) {
    if (kBase32.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// {"enabled": bool} and nothing else, not even an empty object.
bool readToolEntry(JsonReader& reader) {
  reader.expect(u'{');
  if (reader.readString() != u"enabled") throw JsonError();
  reader.expect(u':');
  const bool enabled = reader.readBool();
  reader.expect(u'}');
  return enabled;
}

void readKeys(JsonReader& reader, Settings& settings) {
  reader.readObject([&](const std::u16string& toolName) {
    const std::string tool = toUtf8(toolName);
    if (!isToolId(tool)) throw JsonError();
    reader.readObject([&](const std::u16string& actionName) {
      std::string action = toUtf8(actionName);
      if (!isActionId(action)) throw JsonError();
      settings.keys[ActionRef{tool, std::move(action)}] = readHotKey(reader);
    });
  });
}

}  // namespace

Settings parseSettings(std::string_view bytes) {
  const std::u16string text = toWide(bytes);
  JsonReader reader(text);
  Settings settings;
  std::uint32_t version = 0;
  std::uint32_t port = 0;
  std::uint32_t lanPort = defaultLanPort;
  bool toolsSeen = false;
  reader.readObject([&](const std::u16string& name) {
    if (name == u"version") {
      version = reader.readUnsigned();
    } else if (name == u"key") {
      settings.key = toUtf8(reader.readString());
    } else if (name == u"port") {
      port = reader.readUnsigned();
    } else if (name == u"lanPort") {
      lanPort = reader.readUnsigned();
    } else if (name == u"tools") {
      toolsSeen = true;
      reader.readObject([&](const std::u16string& idName) {
        std::string id = toUtf8(idName);
        if (!isToolId(id)) throw JsonError();
        settings.tools[std::move(id)] = readToolEntry(reader);
      });
    } else if (name == u"keys") {
      readKeys(reader, settings);
    } else {
      throw JsonError();
    }
  });
  reader.expectEnd();
  if (version != 1 || !isPortNumber(port) || !isPortNumber(lanPort) || !toolsSeen ||
      !isKey(settings.key)) {
    throw JsonError();
  }
  settings.port = static_cast<int>(port);
  settings.lanPort = static_cast<int>(lanPort);
  return settings;
}

std::string settingsText(const Settings& settings) {
  std::string text = "{\n  \"version\": 1,\n  \"key\": ";
  text += jsonQuote(settings.key);
  text += ",\n  \"port\": ";
  text += std::to_string(settings.port);
  text += ",\n  \"lanPort\": ";
  text += std::to_string(settings.lanPort);
  text += ",\n  \"tools\": {";
  const char* separator = "";
  for (const auto& [id, enabled] : settings.tools) {
    text += separator;
    text += jsonQuote(id);
    text += ": {\"enabled\": ";
    text += enabled ? "true}" : "false}";
    separator = ", ";
  }
  text += "},\n  \"keys\": {";
  const std::string* openTool = nullptr;
  for (const auto& [ref, hotKey] : settings.keys) {
    if (openTool == nullptr || *openTool != ref.tool) {
      if (openTool != nullptr) text += "}, ";
      text += jsonQuote(ref.tool);
      text += ": {";
      openTool = &ref.tool;
      separator = "";
    }
    text += separator;
    text += jsonQuote(ref.action);
    text += ": ";
    text += hotKeyJson(hotKey);
    separator = ", ";
  }
  if (openTool != nullptr) text += "}";
  text += "}\n}\n";
  return text;
}

void saveSettings(const std::filesystem::path& path, const Settings& settings) {
  const std::string text = settingsText(settings);
  std::string name = "settings.tmp-";
  name += std::to_string(platform::processId());
  name += '-';
  name += std::to_string(platform::tickMs());
  const std::filesystem::path temporary = path.parent_path() / name;
  platform::SystemError error;
  platform::File file = platform::File::createNew(temporary, error);
  if (!file.isOpen()) throw SettingsSaveError(settingsFolderErrorText(path.parent_path()));
  const bool written = file.writeAll(text.data(), text.size()) && file.flush();
  file.close();
  if (written && !platform::replaceFile(temporary, path)) return;
  platform::removeFile(temporary);
  throw SettingsSaveError(settingsSaveErrorText(path));
}

void removeSaveLeftovers(const std::filesystem::path& path) {
  // Compared in the system's own form, so no name is converted (and none can fail to be).
  const std::filesystem::path::string_type prefix = std::filesystem::path("settings.tmp-").native();
  std::error_code error;
  std::filesystem::directory_iterator entry(path.parent_path(), error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    if (entry->path().filename().native().starts_with(prefix)) platform::removeFile(entry->path());
  }
}

std::filesystem::path backupBrokenSettings(const std::filesystem::path& path) {
  return backupBrokenSettings(path, platform::utcNow());
}

std::filesystem::path backupBrokenSettings(const std::filesystem::path& path,
                                           const platform::UtcTime& now) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04u%02u%02u-%02u%02u%02u-%03u", now.year, now.month,
                now.day, now.hour, now.minute, now.second, now.millisecond);
  for (unsigned n = 0;; ++n) {
    std::string name = "settings.broken-";
    name += stamp;
    if (n != 0) {
      name += '-';
      name += std::to_string(n);
    }
    name += ".json";
    std::filesystem::path target = path.parent_path() / name;
    const platform::SystemError error = platform::renameNoReplace(path, target);
    if (!error) return target;
    if (error.kind != platform::SysError::AlreadyExists) {
      throw std::runtime_error(settingsBackupErrorText(path));
    }
  }
}

std::string unreadableSettingsText(const std::filesystem::path& path) {
  std::string shown;
  try {
    shown = toUtf8(std::filesystem::path(path).make_preferred().u16string());
  } catch (const std::exception&) {
    shown = "settings.json";  // a name that can't be shown as UTF-8 is left out
  }
  return "settings.json を読めません。ほかのアプリが開いていないか確かめてから、起動し直してください（" +
         shown + "）";
}

LoadedSettings loadSettings(const std::filesystem::path& path, int defaultPort) {
  return loadSettings(path, defaultPort, SettingsReadRetry{});
}

LoadedSettings loadSettings(const std::filesystem::path& path, int defaultPort,
                            const SettingsReadRetry& retry) {
  LoadedSettings loaded;
  TextFile file;
  bool tooLarge = false;
  for (int attempt = 1;; ++attempt) {
    try {
      file = readTextFile(path, true);
      break;
    } catch (const FileAccessError&) {
      // Held open by another program, a folder in its place, access denied, a disk error: the
      // file may be perfectly good, so it is neither renamed nor replaced.
      if (attempt >= retry.attempts) throw std::runtime_error(unreadableSettingsText(path));
      if (retry.pause) {
        retry.pause();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    } catch (const std::runtime_error&) {
      tooLarge = true;  // read, but over the size limit: broken, with nothing to salvage
      file.exists = true;
      break;
    }
  }
  if (!file.exists) {
    loaded.madeNew = true;
    loaded.firstStart = true;
    loaded.settings.key = generateKey();
    loaded.settings.port = defaultPort;
    return loaded;
  }
  if (!tooLarge) {
    try {
      loaded.settings = parseSettings(file.bytes);
      return loaded;
    } catch (const std::runtime_error&) {
      // Broken: repaired below from what can still be read.
    }
  }
  // The damaged file is kept for the user first; a failing backup is not handled and ends
  // start-up. Then every member that still reads on its own is kept: above all the key, on
  // which every address pasted into OBS depends.
  const std::filesystem::path backup = backupBrokenSettings(path);
  const SalvagedSettings salvaged = salvageSettings(tooLarge ? std::string_view() : file.bytes);
  loaded.madeNew = true;
  loaded.settings = salvaged.settings;
  if (!salvaged.keyKept) loaded.settings.key = generateKey();
  if (!salvaged.portKept) loaded.settings.port = defaultPort;
  loaded.notice = repairNoticeText(salvaged, loaded.settings, backup);
  // Scripts watch for this first line; what the repair did follows it.
  loaded.notes.emplace_back(kBrokenSettingsLine);
  std::size_t start = 0;
  for (std::size_t end; (end = loaded.notice.find('\n', start)) != std::string::npos; start = end + 1) {
    loaded.notes.push_back(loaded.notice.substr(start, end - start));
  }
  loaded.notes.push_back(loaded.notice.substr(start));
  return loaded;
}

std::string generateKey() {
  unsigned char bytes[kKeyRandomBytes];
  if (!platform::secureRandom(bytes, sizeof bytes)) throw std::runtime_error("合い言葉を作れません");
  std::string key;
  key.reserve(kKeyLength);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      key += kBase32[(buffer >> bits) & 0x1F];
    }
  }
  return key;
}

bool keysEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace dorivo
