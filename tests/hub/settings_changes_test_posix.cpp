// A tools folder holding an entry that can't be followed, at start-up and at every later change.
#include "hub/settings_changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_test_support.h"

namespace dorivo {
namespace {

using test::makeTool;
using test::manifest;

TEST(SettingsChangeLines, ALinkLoopInTheToolsFolderIsSkippedAtStartAndAtEveryChange) {
  test::ProgramFolders folders;
  makeTool(folders.toolsDir, "pen", manifest("pen"));
  std::filesystem::create_directory_symlink("loop", folders.toolsDir / "loop");
  std::vector<std::string> lines;
  Hub hub(folders.exeDir, folders.dataDir, folders.toolsDir, test::testAppInfo(),
          RunFacts{.writeLine = [&lines](std::string_view line) { lines.emplace_back(line); }});
  const std::string note = "道具を読み飛ばしました (loop)。理由は リンク先を読めません";
  EXPECT_EQ(lines, std::vector<std::string>{note});
  EXPECT_TRUE(currentState(hub)->tools.contains("pen"));

  const auto next = setToolEnabled(hub, "pen", false);
  EXPECT_EQ(lines, (std::vector<std::string>{note, note}));
  EXPECT_TRUE(next->tools.contains("pen"));
  EXPECT_EQ(next->settings.tools, (std::map<std::string, bool>{{"pen", false}}));
}

}  // namespace
}  // namespace dorivo
