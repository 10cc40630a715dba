#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/startup.h"
#include "config/config_test_support.h"
#include "config/settings.h"
#include "hub/hub.h"

namespace dorivo {
namespace {

// A start whose port is taken is tried again on the free port the user accepted. The first try
// repaired (or made) settings.json and saved it; the second reads that file whole and finds
// nothing to tell. What the first try found is still told.
TEST(Startup, ATryOnTheAcceptedPortStillTellsWhatTheFirstTryFound) {
  const struct {
    const char* name;
    std::optional<std::string> file;
    bool repaired;
    bool firstStart;
  } cases[] = {
      {"damaged file", R"({"version": 1, "key": "abcdefghijklmnop", "port": 4783O})", true, false},
      {"no file", std::nullopt, false, true},
      {"whole file", R"({"version": 1, "key": "abcdefghijklmnop", "port": 47830, "tools": {}})", false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ProgramFolders folders;
    if (c.file) test::writeFile(folders.settingsPath(), *c.file);
    StartNotices notices;
    {
      Hub first(folders.exeDir, folders.dataDir, folders.toolsDir, test::testAppInfo());
      notices = carriedStartNotices(notices, StartNotices{first.repairNotice, first.firstStart});
    }
    // What the offer saves when the user says yes.
    Settings settings = parseSettings(test::readFile(folders.settingsPath()));
    settings.port = 47999;
    saveSettings(folders.settingsPath(), settings);

    Hub second(folders.exeDir, folders.dataDir, folders.toolsDir, test::testAppInfo());
    EXPECT_TRUE(second.repairNotice.empty());
    EXPECT_FALSE(second.firstStart);
    notices = carriedStartNotices(notices, StartNotices{second.repairNotice, second.firstStart});
    EXPECT_EQ(!notices.repairNotice.empty(), c.repaired) << notices.repairNotice;
    if (c.repaired) {
      EXPECT_NE(notices.repairNotice.find("ポート"), std::string::npos) << notices.repairNotice;
    }
    EXPECT_EQ(notices.firstStart, c.firstStart);
  }
}

TEST(Startup, ErrorReportFollowsThePrescan) {
  struct Row {
    std::vector<std::u16string> args;
    ErrorReport report;
  };
  const Row rows[] = {
      {{u"Dorivo.exe"}, ErrorReport::MessageBox},
      {{u"Dorivo.exe", u"--bogus"}, ErrorReport::MessageBox},
      {{u"Dorivo.exe", u"--console"}, ErrorReport::Console},
      {{u"Dorivo.exe", u"--quit"}, ErrorReport::Nothing},
      {{u"Dorivo.exe", u"--quit", u"--console"}, ErrorReport::Console},
      // Only whole arguments count, and the program path is not an argument.
      {{u"--console", u"--quit=1", u"--Console"}, ErrorReport::MessageBox},
      // A value that happens to read "--console" still counts: the prescan does not parse.
      {{u"Dorivo.exe", u"--data-dir", u"--console"}, ErrorReport::Console},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.size());
    EXPECT_EQ(errorReportFor(prescanArguments(row.args)), row.report);
  }
}

TEST(Startup, RoleAndHandOver) {
  Options options;
  EXPECT_EQ(roleFor(options, false), Role::First);
  EXPECT_EQ(roleFor(options, true), Role::HandOver);
  options.quit = true;
  EXPECT_EQ(roleFor(options, false), Role::Stopper);
  EXPECT_EQ(roleFor(options, true), Role::Stopper);

  struct Row {
    bool background, openSettings, sends;
  };
  const Row rows[] = {{false, false, true}, {true, false, false}, {true, true, true}, {false, true, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.background << row.openSettings);
    Options second;
    second.background = row.background;
    second.openSettings = row.openSettings;
    EXPECT_EQ(handOverOpensSettings(second), row.sends);
  }
}

TEST(Startup, StopperExitCodes) {
  EXPECT_EQ(stopperExitCode(StopOutcome::NothingRuns), 0);
  EXPECT_EQ(stopperExitCode(StopOutcome::Ended), 0);
  EXPECT_EQ(stopperExitCode(StopOutcome::NoWindow), 1);
  EXPECT_EQ(stopperExitCode(StopOutcome::OpenFailed), 1);
  EXPECT_EQ(stopperExitCode(StopOutcome::StillRunning), 1);
}

TEST(Startup, NamedObjectsAreSessionLocal) {
  EXPECT_EQ(instanceMutexName(u"Dorivo-0123456789abcdef"), u"Local\\Dorivo-0123456789abcdef");
  EXPECT_EQ(readyEventName(u"Dorivo-0123456789abcdef"), u"Local\\Dorivo-0123456789abcdef-ready");
}

}  // namespace
}  // namespace dorivo
