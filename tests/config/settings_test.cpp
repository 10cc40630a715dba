#include "config/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <stdexcept>

#include "config/user_errors.h"
#include "config_test_support.h"
#include "platform/files.h"
#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

using test::folderNames;
using test::readFile;
using test::TempFolder;
using test::writeFile;

constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";

Settings sampleSettings() {
  Settings settings;
  settings.key = "abcdefghijklmn27";
  settings.port = 47830;
  settings.lanPort = 1024;
  settings.tools = {{"pen", true}, {"timer", false}, {"board2", true}};
  settings.keys = {{{"pen", "clear"}, {modControl | modAlt, 0x43}},
                   {{"pen", "next"}, {modShift | modControl, 0x71}},
                   {{"timer", "start_1"}, {modWin | modAlt, 0x31}}};
  return settings;
}

TEST(SettingsText, WritesTheEightLineLayout) {
  EXPECT_EQ(settingsText(sampleSettings()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"key\": \"abcdefghijklmn27\",\n"
            "  \"port\": 47830,\n"
            "  \"lanPort\": 1024,\n"
            "  \"tools\": {\"board2\": {\"enabled\": true}, \"pen\": {\"enabled\": true}, "
            "\"timer\": {\"enabled\": false}},\n"
            "  \"keys\": {\"pen\": {\"clear\": "
            "{\"ctrl\":true,\"alt\":true,\"shift\":false,\"win\":false,\"vk\":67}, \"next\": "
            "{\"ctrl\":true,\"alt\":false,\"shift\":true,\"win\":false,\"vk\":113}}, \"timer\": "
            "{\"start_1\": {\"ctrl\":false,\"alt\":true,\"shift\":false,\"win\":true,\"vk\":49}}}\n"
            "}\n");
}

TEST(SettingsText, WritesEmptyMapsOnTheirLines) {
  Settings settings;
  settings.key = "aaaaaaaaaaaaaaaa";
  settings.port = 65535;
  EXPECT_EQ(settingsText(settings),
            "{\n  \"version\": 1,\n  \"key\": \"aaaaaaaaaaaaaaaa\",\n  \"port\": 65535,\n"
            "  \"lanPort\": 47821,\n  \"tools\": {},\n  \"keys\": {}\n}\n");
}

TEST(ParseSettings, ReadsBackWhatWasWritten) {
  const Settings settings = sampleSettings();
  EXPECT_EQ(parseSettings(settingsText(settings)), settings);
}

TEST(ParseSettings, AcceptsOptionalMembersLeftOut) {
  const Settings settings = parseSettings(
      R"({"tools": {}, "port": 2000, "key": "bbbbbbbbbbbbbbbb", "version": 1,)"
      R"( "keys": {"pen": {}}})");
  EXPECT_EQ(settings.lanPort, 47821);
  EXPECT_EQ(settings.port, 2000);
  EXPECT_TRUE(settings.tools.empty());
  EXPECT_TRUE(settings.keys.empty());  // an empty binding object reads fine and is not kept
  EXPECT_NE(settingsText(settings).find("\"lanPort\": 47821"), std::string::npos);
  EXPECT_NE(settingsText(settings).find("\"keys\": {}\n"), std::string::npos);
}

// Valid except for one thing each; loading must keep the file as a backup and start anew.
struct BrokenCase {
  const char* name;
  std::string text;
};

std::string validWith(const std::string& members) {
  return "{\"version\": 1, \"key\": \"abcdefghijklmnop\", \"port\": 47830, " + members + "}";
}

std::vector<BrokenCase> brokenCases() {
  return {
      {"version 2", R"({"version": 2, "key": "abcdefghijklmnop", "port": 47830, "tools": {}})"},
      {"no version", R"({"key": "abcdefghijklmnop", "port": 47830, "tools": {}})"},
      {"port 80", R"({"version": 1, "key": "abcdefghijklmnop", "port": 80, "tools": {}})"},
      {"no port", R"({"version": 1, "key": "abcdefghijklmnop", "tools": {}})"},
      {"lanPort 65536", validWith(R"("lanPort": 65536, "tools": {})")},
      {"key of 15", R"({"version": 1, "key": "abcdefghijklmno", "port": 47830, "tools": {}})"},
      {"upper-case key", R"({"version": 1, "key": "Abcdefghijklmnop", "port": 47830, "tools": {}})"},
      {"digit 1 in key", R"({"version": 1, "key": "abcdefghijklmno1", "port": 47830, "tools": {}})"},
      {"no tools", validWith(R"("lanPort": 2000)")},
      {"unknown member", validWith(R"("tools": {}, "theme": "dark")")},
      {"duplicated member", validWith(R"("tools": {}, "port": 47831)")},
      {"empty tool entry", validWith(R"("tools": {"pen": {}})")},
      {"extra tool member", validWith(R"("tools": {"pen": {"enabled": true, "x": 1}})")},
      {"non-boolean", validWith(R"("tools": {"pen": {"enabled": 1}})")},
      {"bad tool id", validWith(R"("tools": {"Pen": {"enabled": true}})")},
      {"tool id app", validWith(R"("tools": {"app": {"enabled": true}})")},
      {"bad action id", validWith(R"("tools": {}, "keys": {"pen": {"Next": )"
                                  R"({"ctrl":true,"alt":false,"shift":false,"win":false,"vk":65}}})")},
      {"bad hotkey", validWith(R"("tools": {}, "keys": {"pen": {"next": )"
                               R"({"ctrl":false,"alt":false,"shift":false,"win":false,"vk":65}}})")},
      {"trailing text", validWith(R"("tools": {})") + "x"},
      {"not JSON", "settings"},
      {"empty file", ""},
      {"invalid UTF-8", validWith("\"tools\": {}, \"k\xff\": 1")},
  };
}

// The strict reader stays strict: each of these is refused, and loading keeps the file whole as
// a backup before it repairs anything.
TEST(LoadSettings, RefusesEveryBrokenFileAndKeepsItAsABackup) {
  for (const BrokenCase& broken : brokenCases()) {
    SCOPED_TRACE(broken.name);
    EXPECT_THROW(parseSettings(broken.text), std::runtime_error);
    TempFolder folder;
    const auto path = folder / "settings.json";
    writeFile(path, broken.text);
    const LoadedSettings loaded = loadSettings(path, 40000);

    EXPECT_TRUE(loaded.madeNew);
    EXPECT_FALSE(loaded.firstStart);
    EXPECT_EQ(loaded.settings.key.size(), 16u);
    EXPECT_FALSE(loaded.notice.empty());
    EXPECT_FALSE(loaded.notes.empty());
    const std::set<std::string> names = folderNames(folder.path());
    ASSERT_EQ(names.size(), 1u);
    const std::string& backup = *names.begin();
    EXPECT_TRUE(backup.starts_with("settings.broken-")) << backup;
    EXPECT_TRUE(backup.ends_with(".json")) << backup;
    EXPECT_EQ(backup.size(), std::string("settings.broken-20240101-120000-000.json").size());
    EXPECT_EQ(readFile(folder / backup), broken.text);  // nothing lost
    EXPECT_NE(loaded.notice.find(backup), std::string::npos) << loaded.notice;
  }
}

// A file damaged by hand or by a crash: what each kind of damage still keeps, what it resets,
// and what the user is told. A key that is kept keeps every address pasted into OBS alive; a
// value that is not what the user wrote is never kept.
TEST(LoadSettings, SalvagesEveryMemberThatStillReadsOnItsOwn) {
  const std::string good = settingsText(sampleSettings());
  const auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("fixture text not found");
    return text.replace(at, from.size(), to);
  };
  // "lanPort" moved to the end, after a "keys" object that lost its closing brace.
  std::string keysLeftOpen = edited("  \"lanPort\": 1024,\n", "");
  keysLeftOpen = keysLeftOpen.substr(0, keysLeftOpen.size() - 4) + ",\n  \"lanPort\": 1024\n}\n";
  const auto allKeys = sampleSettings().keys;
  const auto allTools = sampleSettings().tools;
  constexpr char kSampleKey[] = "abcdefghijklmn27";
  struct Case {
    const char* name;
    std::string text;
    bool keyKept;
    int port;
    int lanPort;
    std::map<std::string, bool> tools;
    std::size_t keys;
    std::vector<std::string> inNotice;
    std::vector<std::string> notInNotice = {};
  };
  constexpr char kAddressesLost[] = "OBS に貼った住所は使えなくなりました";
  const Case cases[] = {
      {"trailing comma", edited("}\n}\n", "},\n}\n"), true, 47830, 1024, allTools, 3,
       {"残したもの: 合い言葉、ポート（47830）、LAN のポート（1024）、道具の入・切（3 件）、キーの登録（3 件）"}},
      {"trailing comma inside tools", edited("\"enabled\": false}}", "\"enabled\": false},}"), true,
       47830, 1024, allTools, 3, {}},
      {"comments", "// mine\n" + edited("\"port\": 47830,", "\"port\": 47830, /* was 47820 */"),
       true, 47830, 1024, allTools, 3, {}},
      {"missing closing brace", good.substr(0, good.size() - 2), true, 47830, 1024, allTools, 3, {}},
      {"duplicated member, last wins", edited("\"lanPort\": 1024,", "\"lanPort\": 1024, \"port\": 2000,"),
       true, 2000, 1024, allTools, 3, {"ポート（2000）"}},
      {"truncated inside the keys", good.substr(0, good.find("\"next\"") + 3), true, 47830, 1024,
       allTools, 1, {"キーの登録（1 件）"}},
      {"truncated inside the key", good.substr(0, good.find("ijkl")), false, 40000, 47821, {}, 0,
       {"新しい設定で起動しました", "貼り直してください"}},
      {"port of the wrong type", edited("47830", "[47830]"), true, 40000, 1024, allTools, 3,
       {"新しくしたもの: ポート（40000）", "貼り直してください"}},
      {"port written as a string", edited("47830", "\"47830\""), true, 47830, 1024, allTools, 3, {}},
      {"tools of the wrong type", edited("\"tools\": {", "\"tools\": 7, \"old\": {"),
       true, 47830, 1024, {}, 3, {"道具の入・切（すべて入に戻しました）"}},
      {"one tool entry of the wrong type", edited("\"enabled\": false", "\"enabled\": \"false\""), true,
       47830, 1024, {{"board2", true}, {"pen", true}}, 3,
       {"残したもの: 合い言葉、ポート（47830）、LAN のポート（1024）、道具の入・切（2 件）、キーの登録（3 件）",
        "新しくしたもの: 道具 「timer」 の入・切（入に戻しました）"}},
      {"two tool entries broken, one of them by a word run on",
       edited("\"enabled\": true}, \"pen\": {\"enabled\": true}", "\"enabled\": truex}, \"pen\": {}"),
       true, 47830, 1024, {{"timer", false}}, 3, {"道具 「board2」「pen」 の入・切（入に戻しました）"}},
      {"a tool entry under a name that is no tool id", edited("\"timer\"", "\"Timer\""), true, 47830, 1024,
       {{"board2", true}, {"pen", true}}, 3, {"道具の名前として読めない入・切 1 件（外しました）"},
       {"入に戻しました"}},
      {"letter O for a zero in the port", edited("47830", "4783O"), true, 40000, 1024, allTools, 3,
       {"新しくしたもの: ポート（40000）", kAddressesLost}, {"4783）"}},
      {"a number running on into a letter", edited("\"lanPort\": 1024", "\"lanPort\": 1024x"), true,
       47830, 47821, allTools, 3, {"新しくしたもの: LAN のポート（47821）"}, {"1024", kAddressesLost}},
      {"a repeated member whose last value is broken",
       edited("\"lanPort\": 1024,", "\"lanPort\": 1024, \"port\": 4783O,"), true, 40000, 1024, allTools, 3,
       {"新しくしたもの: ポート（40000）", kAddressesLost}},
      {"closing brace of tools lost", edited("\"enabled\": false}},", "\"enabled\": false},"), true, 47830,
       1024, allTools, 3, {"残したもの: 合い言葉、ポート（47830）、LAN のポート（1024）、道具の入・切（3 件）、キーの登録（3 件）"},
       {"新しくしたもの", "入に戻しました", "外しました", kAddressesLost}},
      {"closing brace of keys lost, a member after it", keysLeftOpen, true, 47830, 1024, allTools, 3,
       {"LAN のポート（1024）、道具の入・切（3 件）、キーの登録（3 件）"}, {"新しくしたもの"}},
      {"newer version", edited("\"version\": 1", "\"version\": 2"), false, 40000, 47821, {}, 0,
       {"新しい版の Dorivo が書いたもので", "新しい設定で起動しました", kAddressesLost,
        "元のファイルはここに残してあります"},
       {"残したもの"}},
      {"newer version, damaged as well", edited("\"version\": 1,", "\"version\": 3,,"), false, 40000,
       47821, {}, 0, {"新しい版の Dorivo"}},
      {"one bad hotkey", edited("\"ctrl\":true,\"alt\":true", "\"ctrl\":false,\"alt\":false"), true,
       47830, 1024, allTools, 2, {"キーの登録 1 件（外しました）", "「キー」で登録し直せます"}},
      {"bad key", edited(kSampleKey, "ABCDEFGHIJKLMN27"), false, 47830, 1024, allTools, 3,
       {"新しくしたもの: 合い言葉", "貼り直してください"}},
      {"bytes that are not UTF-8 in a member not kept",
       edited("\"version\": 1,", "\"version\": 1, \"note\": \"caf\xe9\","), true, 47830, 1024,
       allTools, 3, {}},
      {"binary garbage", std::string("\x00\x9c\xff\xfe{\x01\x02\"key\"", 12), false, 40000, 47821,
       {}, 0, {"壊れていて読めなかったので、新しい設定で起動しました"}},
      {"garbage after the damage is not guessed at",
       edited("\"port\": 47830,", "\"port\": 47830 x \"lanPort\": 2000,"), true, 47830, 47821, {}, 0, {}},
      {"empty", "", false, 40000, 47821, {}, 0, {"新しい設定で起動しました"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const auto path = folder / "settings.json";
    writeFile(path, c.text);
    const LoadedSettings loaded = loadSettings(path, 40000);

    EXPECT_TRUE(loaded.madeNew);  // so that the repaired settings are saved after the scan
    EXPECT_EQ(loaded.settings.key == kSampleKey, c.keyKept);
    EXPECT_EQ(loaded.settings.key.size(), 16u);
    EXPECT_EQ(loaded.settings.port, c.port);
    EXPECT_EQ(loaded.settings.lanPort, c.lanPort);
    EXPECT_EQ(loaded.settings.tools, c.tools);
    EXPECT_EQ(loaded.settings.keys.size(), c.keys);
    for (const auto& [ref, hotKey] : loaded.settings.keys) EXPECT_EQ(allKeys.at(ref), hotKey);
    for (const std::string& words : c.inNotice) {
      EXPECT_NE(loaded.notice.find(words), std::string::npos) << words << "\n" << loaded.notice;
    }
    for (const std::string& words : c.notInNotice) {
      EXPECT_EQ(loaded.notice.find(words), std::string::npos) << words << "\n" << loaded.notice;
    }
    const std::set<std::string> names = folderNames(folder.path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(readFile(folder / *names.begin()), c.text);
    EXPECT_NE(loaded.notice.find("ここに残してあります: " +
                                 toUtf8((folder / *names.begin()).make_preferred().u16string())),
              std::string::npos)
        << loaded.notice;
    // The console's fixed line comes first, then the same text, one line each.
    ASSERT_FALSE(loaded.notes.empty());
    EXPECT_EQ(loaded.notes.front(), "壊れた settings.json を残しました。新しい設定を作ります");
    std::string lines;
    for (std::size_t i = 1; i < loaded.notes.size(); ++i) lines += (i == 1 ? "" : "\n") + loaded.notes[i];
    EXPECT_EQ(lines, loaded.notice);
    // What is saved now reads back with the strict reader.
    EXPECT_EQ(parseSettings(settingsText(loaded.settings)), loaded.settings);
  }
}

TEST(LoadSettings, MissingFileGivesNewSettingsSilently) {
  TempFolder folder;
  const LoadedSettings loaded = loadSettings(folder / "settings.json", 1024);
  EXPECT_TRUE(loaded.madeNew);
  EXPECT_TRUE(loaded.firstStart);
  EXPECT_EQ(loaded.settings.port, 1024);
  EXPECT_TRUE(loaded.notes.empty());
  EXPECT_TRUE(loaded.notice.empty());
  EXPECT_TRUE(folderNames(folder.path()).empty());  // nothing written yet
}

TEST(LoadSettings, ValidFileIsReadAsIs) {
  TempFolder folder;
  writeFile(folder / "settings.json", settingsText(sampleSettings()));
  const LoadedSettings loaded = loadSettings(folder / "settings.json", 1024);
  EXPECT_FALSE(loaded.madeNew);
  EXPECT_EQ(loaded.settings, sampleSettings());
}

TEST(LoadSettings, OversizedFileIsBroken) {
  TempFolder folder;
  writeFile(folder / "settings.json", std::string(1024 * 1024 + 1, ' '));
  const LoadedSettings loaded = loadSettings(folder / "settings.json", 1024);
  EXPECT_TRUE(loaded.madeNew);
  EXPECT_NE(loaded.notice.find("新しい設定で起動しました"), std::string::npos) << loaded.notice;
}

// A file that is there but out of reach must never be mistaken for a broken one: the user's key,
// and with it every dock address, would be lost.
TEST(LoadSettings, TellsAFileOutOfReachFromABrokenOrMissingOne) {
  enum class Outcome { Loaded, New, Backup, Unreadable };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& settingsPath)> prepare;
    Outcome expected;
  };
  const Case cases[] = {
      {"valid file",
       [](const auto& path) { writeFile(path, settingsText(sampleSettings())); }, Outcome::Loaded},
      {"missing file", [](const auto&) {}, Outcome::New},
      {"not settings", [](const auto& path) { writeFile(path, R"({"version": 2})"); },
       Outcome::Backup},
      {"not UTF-8", [](const auto& path) { writeFile(path, "{\"version\": \xff}"); },
       Outcome::Backup},
      {"over 1 MiB", [](const auto& path) { writeFile(path, std::string(1024 * 1024 + 1, ' ')); },
       Outcome::Backup},
      {"a folder in its place",
       [](const auto& path) { writeFile(path / "inside.txt", "kept"); }, Outcome::Unreadable},
  };
  constexpr int kAttempts = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::filesystem::path path = folder / "settings.json";
    c.prepare(path);
    int pauses = 0;
    const SettingsReadRetry retry{kAttempts, [&] { ++pauses; }};

    if (c.expected == Outcome::Unreadable) {
      const std::string expected =
          "settings.json を読めません。ほかのアプリが開いていないか確かめてから、起動し直してください（" +
          toUtf8(std::filesystem::path(path).make_preferred().u16string()) + "）";
      try {
        loadSettings(path, 40000, retry);
        ADD_FAILURE() << "loaded";
      } catch (const std::runtime_error& failure) {
        EXPECT_EQ(failure.what(), expected);
      }
      EXPECT_EQ(pauses, kAttempts - 1);
      // Nothing renamed, nothing made beside it, nothing inside it touched.
      EXPECT_EQ(folderNames(folder.path()), std::set<std::string>{"settings.json"});
      EXPECT_TRUE(std::filesystem::is_directory(path));
      EXPECT_EQ(folderNames(path), std::set<std::string>{"inside.txt"});
      EXPECT_EQ(readFile(path / "inside.txt"), "kept");
      continue;
    }

    const LoadedSettings loaded = loadSettings(path, 40000, retry);
    EXPECT_EQ(pauses, 0);  // only a file out of reach is tried again
    const std::set<std::string> names = folderNames(folder.path());
    switch (c.expected) {
      case Outcome::Loaded:
        EXPECT_FALSE(loaded.madeNew);
        EXPECT_EQ(loaded.settings, sampleSettings());
        EXPECT_TRUE(loaded.notes.empty());
        EXPECT_EQ(names, std::set<std::string>{"settings.json"});
        break;
      case Outcome::New:
        EXPECT_TRUE(loaded.madeNew);
        EXPECT_EQ(loaded.settings.port, 40000);
        EXPECT_TRUE(loaded.notes.empty());
        EXPECT_TRUE(names.empty());
        break;
      case Outcome::Backup:
        EXPECT_TRUE(loaded.madeNew);
        EXPECT_EQ(loaded.settings.port, 40000);
        EXPECT_FALSE(loaded.notice.empty());
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names.begin()->starts_with("settings.broken-")) << *names.begin();
        break;
      case Outcome::Unreadable:
        break;
    }
  }
}

TEST(LoadSettings, AFileThatComesWithinReachOnALaterTryIsLoaded) {
  TempFolder folder;
  const std::filesystem::path path = folder / "settings.json";
  std::filesystem::create_directories(path);
  // Between the first and the second try the other program lets go of the file.
  const SettingsReadRetry retry{5, [&] {
                                  if (!std::filesystem::is_directory(path)) return;
                                  std::filesystem::remove(path);
                                  writeFile(path, settingsText(sampleSettings()));
                                }};
  const LoadedSettings loaded = loadSettings(path, 40000, retry);
  EXPECT_FALSE(loaded.madeNew);
  EXPECT_EQ(loaded.settings, sampleSettings());
  EXPECT_EQ(folderNames(folder.path()), std::set<std::string>{"settings.json"});
}

TEST(BackupBrokenSettings, NamesByUtcTimeWithSuffixOnCollision) {
  TempFolder folder;
  const auto path = folder / "settings.json";
  const platform::UtcTime now{2024, 3, 9, 7, 5, 2, 41};
  writeFile(path, "first");
  EXPECT_EQ(backupBrokenSettings(path, now).filename(), "settings.broken-20240309-070502-041.json");
  writeFile(path, "second");
  EXPECT_EQ(backupBrokenSettings(path, now).filename(), "settings.broken-20240309-070502-041-1.json");
  writeFile(path, "third");
  EXPECT_EQ(backupBrokenSettings(path, now).filename(), "settings.broken-20240309-070502-041-2.json");
  EXPECT_EQ(readFile(folder / "settings.broken-20240309-070502-041.json"), "first");
  EXPECT_EQ(readFile(folder / "settings.broken-20240309-070502-041-1.json"), "second");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BackupBrokenSettings, OtherFailureRaises) {
  TempFolder folder;
  try {
    backupBrokenSettings(folder / "missing" / "settings.json");
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), settingsBackupErrorText(folder / "missing" / "settings.json"));
  }
}

class SaveSettings : public ::testing::Test {
 protected:
  void TearDown() override { platform::FileFaults::clear(); }
  TempFolder folder;
  std::filesystem::path path = folder / "settings.json";
};

TEST_F(SaveSettings, WritesTheTextAndLeavesNoTemporaryFile) {
  writeFile(path, "old");
  saveSettings(path, sampleSettings());
  EXPECT_EQ(readFile(path), settingsText(sampleSettings()));
  EXPECT_EQ(folderNames(folder.path()), std::set<std::string>{"settings.json"});
  EXPECT_EQ(parseSettings(readFile(path)), sampleSettings());
}

TEST_F(SaveSettings, FailureAtAnyStepKeepsTheOldFile) {
  const struct {
    const char* step;
    void (*inject)();
  } steps[] = {
      {"write", &platform::FileFaults::failNextWrite},
      {"flush", &platform::FileFaults::failNextFlush},
      {"replace", &platform::FileFaults::failNextReplace},
  };
  const std::string old = settingsText(Settings{"cccccccccccccccc", 2000, 2001, {}, {}});
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    writeFile(path, old);
    step.inject();
    try {
      saveSettings(path, sampleSettings());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), settingsSaveErrorText(path));
    }
    platform::FileFaults::clear();
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(folderNames(folder.path()), std::set<std::string>{"settings.json"});
  }
}

TEST_F(SaveSettings, LeftoversOfKilledSavesAreRemovedAndNothingElse) {
  writeFile(path, "kept");
  for (const char* name : {"settings.tmp-123-456", "settings.tmp-", "settings.broken-20261214-010203-004.json",
                           "settings.tmpfile", "other.tmp-1"}) {
    writeFile(folder / name, "key inside");
  }
  removeSaveLeftovers(path);
  EXPECT_EQ(folderNames(folder.path()),
            (std::set<std::string>{"settings.json", "settings.broken-20261214-010203-004.json",
                                   "settings.tmpfile", "other.tmp-1"}));
  EXPECT_EQ(readFile(path), "kept");
  removeSaveLeftovers(folder / "missing" / "settings.json");  // no folder: nothing to do
}

TEST_F(SaveSettings, MissingFolderMeansNoTemporaryFile) {
  try {
    saveSettings(folder / "gone" / "settings.json", sampleSettings());
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), settingsFolderErrorText(folder / "gone"));
  }
}

TEST(GenerateKey, SixteenCharactersCoveringTheWholeAlphabet) {
  std::set<char> lastCharacters;
  std::set<std::string> keys;
  for (int i = 0; i < 2000; ++i) {
    const std::string key = generateKey();
    ASSERT_EQ(key.size(), 16u);
    ASSERT_EQ(key.find_first_not_of(kBase32), std::string::npos) << key;
    lastCharacters.insert(key.back());
    keys.insert(key);
  }
  EXPECT_EQ(lastCharacters.size(), 32u);  // 80 bits fill the last 5-bit group completely
  EXPECT_EQ(keys.size(), 2000u);
}

TEST(KeysEqual, ComparesWholeKeys) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"abcdefghijklmnop", "abcdefghijklmnop", true},
      {"abcdefghijklmnop", "abcdefghijklmnoq", false},
      {"abcdefghijklmnop", "bbcdefghijklmnop", false},
      {"abcdefghijklmnop", "abcdefghijklmno", false},
      {"abc", "abcd", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(keysEqual(c.a, c.b), c.equal);
  }
}

}  // namespace
}  // namespace dorivo
