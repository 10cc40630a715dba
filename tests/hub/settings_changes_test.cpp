#include "hub/settings_changes.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "config/config_test_support.h"
#include "config/user_errors.h"
#include "hub/event_streams.h"
#include "platform/files.h"

namespace dorivo {
namespace {

using test::makeTool;
using test::manifest;
using test::readFile;
using test::writeFile;

using test::errorOf;

// A hub with two tools and a settings.json in a layout the writer never produces, so that any
// rewrite of the file shows.
class SettingsChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    makeTool(folders.toolsDir, "pen", manifest("pen"));
    makeTool(folders.toolsDir, "timer", manifest("timer"));
    writeFile(folders.settingsPath(), compact);
    hub = std::make_unique<Hub>(folders.exeDir, folders.dataDir, folders.toolsDir,
                                test::testAppInfo());
  }
  void TearDown() override {
    platform::FileFaults::clear();
    std::error_code ignored;
    std::filesystem::permissions(folders.settingsPath(), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ignored);
  }

  // Checks that a failed change left everything as it was.
  void expectNothingChanged(const std::shared_ptr<const State>& before) {
    EXPECT_EQ(currentState(*hub), before);
    EXPECT_EQ(readFile(folders.settingsPath()), compact);
    EXPECT_EQ(test::folderNames(folders.dataDir), std::set<std::string>{"settings.json"});
  }

  const std::string compact =
      R"({"version":1,"key":"abcdefghijklmnop","port":47830,"lanPort":47821,)"
      R"("tools":{"pen":{"enabled":true},"timer":{"enabled":true}}})";
  test::ProgramFolders folders;
  std::unique_ptr<Hub> hub;
};

TEST_F(SettingsChanges, SetPortChecksTheRangeAndSavesForTheNextStart) {
  const auto before = currentState(*hub);
  for (const std::uint32_t bad : {0u, 1023u, 65536u, 4294967295u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(errorOf([&] { setPort(*hub, bad, false); }),
              "1024 から 65535 までの番号を入れてください");
    EXPECT_EQ(errorOf([&] { setPort(*hub, bad, true); }),
              "1024 から 65535 までの番号を入れてください");
    expectNothingChanged(before);
  }
  setPort(*hub, 1024, false);
  setPort(*hub, 65535, true);
  const Settings saved = parseSettings(readFile(folders.settingsPath()));
  EXPECT_EQ(saved.port, 1024);
  EXPECT_EQ(saved.lanPort, 65535);
  EXPECT_EQ(currentState(*hub)->settings, saved);
  EXPECT_EQ(hub->port, 47830);  // the running server keeps its port
  EXPECT_EQ(hub->lanPort, 47821);
}

TEST_F(SettingsChanges, SetToolEnabledSavesAndPublishesEvenWithoutAChange) {
  const auto before = currentState(*hub);
  const auto state = setToolEnabled(*hub, "pen", true);
  EXPECT_NE(state, before);
  EXPECT_EQ(currentState(*hub), state);
  EXPECT_EQ(readFile(folders.settingsPath()), settingsText(state->settings));

  const auto stream = std::make_shared<EventStream>(nullptr, "timer");
  hub->streams.addUnchecked(stream);
  setToolEnabled(*hub, "timer", false);
  EXPECT_FALSE(currentState(*hub)->settings.tools.at("timer"));
  EXPECT_TRUE(stream->closed.load());
}

TEST_F(SettingsChanges, SetToolEnabledRefusesAnUnknownTool) {
  const auto before = currentState(*hub);
  try {
    setToolEnabled(*hub, "board", true);
    FAIL() << "no error";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "invalid map<K, T> key");
  }
  expectNothingChanged(before);
}

TEST_F(SettingsChanges, RegenerateKeyChangesTheKeyAndEveryAddress) {
  const std::string oldKey = currentState(*hub)->settings.key;
  const auto stream = std::make_shared<EventStream>(nullptr, "pen");
  hub->streams.addUnchecked(stream);
  const std::string startUrl = hub->startUrl;
  const auto state = regenerateKey(*hub);
  EXPECT_EQ(state->settings.key.size(), 16u);
  EXPECT_NE(state->settings.key, oldKey);
  EXPECT_EQ(parseSettings(readFile(folders.settingsPath())).key, state->settings.key);
  EXPECT_TRUE(stream->closed.load());
  EXPECT_EQ(hub->startUrl, startUrl);
}

TEST_F(SettingsChanges, AToolAddedWhileRunningIsFoundAtTheNextChange) {
  makeTool(folders.toolsDir, "board", manifest("board"));
  setPort(*hub, 5000, true);
  const auto state = currentState(*hub);
  EXPECT_TRUE(state->tools.contains("board"));
  EXPECT_TRUE(state->settings.tools.at("board"));
  EXPECT_TRUE(parseSettings(readFile(folders.settingsPath())).tools.at("board"));

  std::filesystem::remove_all(folders.toolsDir / "board");
  setPort(*hub, 5001, true);
  EXPECT_FALSE(currentState(*hub)->tools.contains("board"));
  EXPECT_TRUE(parseSettings(readFile(folders.settingsPath())).tools.at("board"));  // entry stays
}

TEST_F(SettingsChanges, AFailedScanPublishesNothing) {
  const auto before = currentState(*hub);
  std::filesystem::remove_all(folders.toolsDir);
  writeFile(folders.toolsDir, "not a folder");
  EXPECT_EQ(errorOf([&] { setPort(*hub, 2000, false); }), toolsFolderErrorText(folders.toolsDir));
  expectNothingChanged(before);
}

TEST_F(SettingsChanges, AFailedSavePublishesNothing) {
  const auto before = currentState(*hub);
  const struct {
    const char* step;
    void (*inject)();
  } steps[] = {
      {"write", &platform::FileFaults::failNextWrite},
      {"flush", &platform::FileFaults::failNextFlush},
      {"replace", &platform::FileFaults::failNextReplace},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    step.inject();
    EXPECT_EQ(errorOf([&] { regenerateKey(*hub); }), settingsSaveErrorText(folders.settingsPath()));
    platform::FileFaults::clear();
    expectNothingChanged(before);
  }
}

// Whether this system refuses to replace a file in the state `prepare` puts it in. Windows
// refuses for a read-only file and for one open without delete sharing; POSIX renames over both,
// and Wine running as root over a read-only one, so there the injected faults above stand in.
bool replaceIsRefused(const std::function<void(const std::filesystem::path&)>& prepare) {
  test::TempFolder probe;
  writeFile(probe / "target", "old");
  writeFile(probe / "source", "new");
  prepare(probe / "target");
  const bool refused = static_cast<bool>(platform::replaceFile(probe / "source", probe / "target"));
  std::filesystem::permissions(probe / "target", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  return refused;
}

void makeReadOnly(const std::filesystem::path& path) {
  std::filesystem::permissions(path, std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
}

TEST_F(SettingsChanges, AReadOnlySettingsFileKeepsThePreviousState) {
  if (!replaceIsRefused(makeReadOnly)) {
    GTEST_SKIP() << "this system replaces a read-only file";
  }
  const auto before = currentState(*hub);
  makeReadOnly(folders.settingsPath());
  EXPECT_EQ(errorOf([&] { setToolEnabled(*hub, "pen", false); }),
            settingsSaveErrorText(folders.settingsPath()));
  expectNothingChanged(before);
}

TEST_F(SettingsChanges, ASettingsFileHeldOpenElsewhereKeepsThePreviousState) {
  platform::File holder;
  const auto holdOpen = [&holder](const std::filesystem::path& path) {
    platform::SystemError error;
    holder = platform::File::openRead(path, error);
    ASSERT_TRUE(holder.isOpen());
  };
  const bool refused = replaceIsRefused(holdOpen);
  holder.close();
  if (!refused) GTEST_SKIP() << "this system replaces a file that is held open";

  const auto before = currentState(*hub);
  holdOpen(folders.settingsPath());
  EXPECT_EQ(errorOf([&] { setToolEnabled(*hub, "pen", false); }),
            settingsSaveErrorText(folders.settingsPath()));
  holder.close();
  expectNothingChanged(before);
}

TEST(SettingsChangeLines, ARescanWritesItsSkippedToolsThroughTheHub) {
  test::ProgramFolders folders;
  makeTool(folders.toolsDir, "pen", manifest("pen"));
  std::vector<std::string> lines;
  Hub hub(folders.exeDir, folders.dataDir, folders.toolsDir, test::testAppInfo(),
          RunFacts{.writeLine = [&lines](std::string_view line) { lines.emplace_back(line); }});
  ASSERT_TRUE(lines.empty());

  makeTool(folders.toolsDir, "ink", manifest("pen"));  // its id is not its folder's name
  const auto next = applySettings(hub, currentState(hub)->settings);
  EXPECT_EQ(lines, std::vector<std::string>{
                       "道具を読み飛ばしました (ink)。理由は tool.json の 1 行目: \"id\" がフォルダーの名前と違います"});
  EXPECT_FALSE(next->tools.contains("ink"));
}

// Without a console the notification area tells of a folder skipped anew, once.
TEST(SettingsChangeLines, AFolderSkippedAnewIsToldToTheUserOnce) {
  test::ProgramFolders folders;
  makeTool(folders.toolsDir, "pen", manifest("pen"));
  makeTool(folders.toolsDir, "old", "{");  // skipped from the start: the start-up tells of it
  Hub hub(folders.exeDir, folders.dataDir, folders.toolsDir, test::testAppInfo());
  ASSERT_EQ(hub.skippedTools.size(), 1u);
  EXPECT_EQ(hub.skippedTools.front().folder, "old");
  std::vector<Notice> told;
  hub.notifyUser = [&told](const Notice& notice) { told.push_back(notice); };

  applySettings(hub, currentState(hub)->settings);
  EXPECT_TRUE(told.empty());  // nothing new

  makeTool(folders.toolsDir, "ink", manifest("pen"));
  applySettings(hub, currentState(hub)->settings);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].title, "道具を読み込めませんでした");
  EXPECT_NE(told[0].text.find("「ink」"), std::string::npos) << told[0].text;
  EXPECT_EQ(told[0].text.find("「old」"), std::string::npos) << told[0].text;
  EXPECT_NE(told[0].text.find("「ink」 tool.json の 1 行目: \"id\" がフォルダーの名前と違います"),
            std::string::npos)
      << told[0].text;

  applySettings(hub, currentState(hub)->settings);  // still broken: not told again
  EXPECT_EQ(told.size(), 1u);

  std::filesystem::remove_all(folders.toolsDir / "ink");  // mended, then broken again: told again
  applySettings(hub, currentState(hub)->settings);
  makeTool(folders.toolsDir, "ink", manifest("pen"));
  applySettings(hub, currentState(hub)->settings);
  EXPECT_EQ(told.size(), 2u);
}

}  // namespace
}  // namespace dorivo
