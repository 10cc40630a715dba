// Entries of the tools folder that only a POSIX file system can hold: names that are not UTF-8,
// and links that can't be followed.
#include "config/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config_test_support.h"

namespace dorivo {
namespace {

namespace fs = std::filesystem;

using test::makeTool;
using test::manifest;
using test::TempFolder;
using test::writeFile;

// Each case adds one odd entry beside a valid "pen" tool. The scan must still load only "pen" and
// leave exactly the notes the case lists.
TEST(ScanToolsOddEntries, AnOddEntryIsSkippedAndTheOtherToolsLoad) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& tools)> make;
    // The notes are written in sorted order, because the scan's notes are sorted before the
    // comparison. An empty list means the entry is passed over without a note.
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"folder name with a byte that is not UTF-8",
       [](const fs::path& tools) { makeTool(tools, "ink\xff", manifest("ink")); },
       {"道具を読み飛ばしました (ink\\xFF)。理由は フォルダーの名前の文字が不正です"}},
      {"folder name cut inside a character, between valid ones",
       [](const fs::path& tools) {
         // The name has a valid character, then a three-byte sequence cut after two bytes and
         // followed by '-', then another valid character. The expected note keeps the valid
         // characters and escapes only the two cut bytes.
         makeTool(tools, "\xE3\x83\x9A\xE3\x83-\xC3\xA9", manifest("x"));
       },
       {"道具を読み飛ばしました (ペ\\xE3\\x83-é)。理由は フォルダーの名前の文字が不正です"}},
      {"file whose name is not UTF-8: passed over like any file",
       [](const fs::path& tools) { writeFile(tools / "notes\x80.txt", "x"); },
       {}},
      {"link to itself",
       [](const fs::path& tools) { fs::create_directory_symlink("loop", tools / "loop"); },
       {"道具を読み飛ばしました (loop)。理由は リンク先を読めません"}},
      {"two links pointing at each other",
       [](const fs::path& tools) {
         // The relative targets resolve inside the tools folder, so pong and ping point at each
         // other. Each link gets its own note.
         fs::create_directory_symlink("ping", tools / "pong");
         fs::create_directory_symlink("pong", tools / "ping");
       },
       {"道具を読み飛ばしました (ping)。理由は リンク先を読めません",
        "道具を読み飛ばしました (pong)。理由は リンク先を読めません"}},
      {"link through a loop",
       [](const fs::path& tools) {
         // board resolves through loop, which never resolves, so both links are noted.
         fs::create_directory_symlink("loop", tools / "loop");
         fs::create_directory_symlink("loop/board", tools / "board");
       },
       {"道具を読み飛ばしました (board)。理由は リンク先を読めません",
        "道具を読み飛ばしました (loop)。理由は リンク先を読めません"}},
      {"link whose target has a name too long for the system",
       [](const fs::path& tools) {
         // This single 300-character name is longer than the system allows. Resolving it fails, so
         // the link is noted rather than passed over as a link to nothing.
         fs::create_directory_symlink(std::string(300, 'a'), tools / "long");
       },
       {"道具を読み飛ばしました (long)。理由は リンク先を読めません"}},
      {"looping link whose name is not UTF-8",
       [](const fs::path& tools) { fs::create_directory_symlink("\xC3(", tools / "\xC3("); },
       {"道具を読み飛ばしました (\\xC3()。理由は リンク先を読めません"}},
      {"link to nothing: not a folder, passed over",
       [](const fs::path& tools) { fs::create_directory_symlink("gone", tools / "board"); },
       {}},
      {"link below a file: passed over",
       [](const fs::path& tools) {
         writeFile(tools / "readme.txt", "x");
         // A path through a regular file fails to resolve without a note, the same as a link to
         // nothing.
         fs::create_directory_symlink("readme.txt/board", tools / "board");
       },
       {}},
  };
  // A fresh TempFolder for each case keeps one case's entries out of the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder tools;
    makeTool(tools.path(), "pen", manifest("pen"));
    c.make(tools.path());

    Settings settings;
    // board is preset to false and stays so although no board tool loads. The newly found pen is
    // added as true.
    settings.tools = {{"board", false}};
    const ScanResult scan = scanTools(tools.path(), settings);

    std::vector<std::string> ids;
    for (const auto& [id, tool] : scan.tools) ids.push_back(id);
    EXPECT_EQ(ids, std::vector<std::string>{"pen"});
    EXPECT_EQ(scan.settings.tools, (std::map<std::string, bool>{{"board", false}, {"pen", true}}));
    std::vector<std::string> notes = scan.notes;
    // The order in which the scan reports notes is not what is tested, so only the sorted lists
    // are compared.
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(notes, c.notes);
  }
}

TEST(ScanToolsOddEntries, ALinkToAToolFolderStillLoads) {
  TempFolder temp;
  makeTool(temp.path(), "pen", manifest("pen"));
  fs::create_directories(temp / "tools");
  // The target is an absolute path outside the tools folder, unlike the relative targets above.
  fs::create_directory_symlink(temp / "pen", temp / "tools" / "pen");
  const ScanResult scan = scanTools(temp / "tools", Settings{});
  EXPECT_TRUE(scan.tools.contains("pen"));
  EXPECT_TRUE(scan.notes.empty());
}

}  // namespace
}  // namespace dorivo
