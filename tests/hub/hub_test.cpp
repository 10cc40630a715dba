/*
 * Tests building a Hub from its program, data and tools folders, and publishing new state
 * snapshots. Construction reads or creates settings.json and adds newly found tools as enabled. It
 * keeps a broken file aside and reports a repair notice, and it throws a user-facing error text
 * when a folder cannot be used. The PublishState tests register bare event streams directly, then
 * publish changed copies of the current state. They check which streams publishState closes and
 * that older snapshots stay intact. relayInvalidated is checked as a table of single changes.
 */
#include "hub/hub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "config/addresses.h"
#include "config/config_test_support.h"
#include "config/user_errors.h"
#include "hub/event_streams.h"

namespace dorivo {
namespace {

using test::makeTool;
using test::manifest;
using test::ProgramFolders;
using test::readFile;
using test::writeFile;

// Collects the lines a Hub writes for the user.
struct LineCapture {
  std::vector<std::string> lines;
  // Routes every line the Hub writes into lines, so tests can assert on the exact console text.
  RunFacts facts() {
    return RunFacts{.writeLine = [this](std::string_view line) { lines.emplace_back(line); }};
  }
};

// Returns the error's text, or a marker string if the Hub builds without throwing, so each case
// compares a single string.
std::string constructionError(const ProgramFolders& folders,
                              const std::filesystem::path& dataDir) {
  try {
    Hub hub(folders.exeDir, dataDir, folders.toolsDir, test::testAppInfo());
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(HubConstruction, FirstStartCreatesTheFolderAndSavesEveryToolEnabled) {
  ProgramFolders folders;
  makeTool(folders.toolsDir, "pen", manifest("pen"));
  makeTool(folders.toolsDir, "timer", manifest("timer"));
  // None of these nested folders exist yet, so every level has to be created.
  const auto dataDir = folders.temp / "deep" / "er" / "data";
  LineCapture console;

  Hub hub(folders.exeDir, dataDir, folders.toolsDir, test::testAppInfo(), console.facts());

  const Settings saved = parseSettings(readFile(dataDir / "settings.json"));
  // A fresh 16-character key and the default ports shown are saved.
  EXPECT_EQ(saved.key.size(), 16u);
  EXPECT_EQ(saved.port, 47830);
  EXPECT_EQ(saved.lanPort, 47821);
  EXPECT_EQ(saved.tools, (std::map<std::string, bool>{{"pen", true}, {"timer", true}}));
  const auto state = currentState(hub);
  EXPECT_EQ(state->settings, saved);
  EXPECT_EQ(state->tools.size(), 2u);
  EXPECT_TRUE(state->registered.empty());
  EXPECT_EQ(hub.port, 47830);
  EXPECT_EQ(hub.lanPort, 47821);
  EXPECT_EQ(hub.appName, "Dorivo");
  EXPECT_EQ(hub.appVersion, "0.1.2");
  EXPECT_EQ(hub.settingsPath, dataDir / "settings.json");
  EXPECT_EQ(hub.settingsTab.load(), -1);
  EXPECT_TRUE(test::isFinalPathOf(hub.pair.root, folders.exeDir / "pair"));
  EXPECT_TRUE(hub.pair.rules.empty());
  EXPECT_EQ(hub.startUrl, fileUrl((folders.exeDir / "start" / "start.html").u16string()));
  EXPECT_TRUE(hub.startUrl.starts_with("file://"));
  // A first start without problems writes nothing to the console.
  EXPECT_TRUE(console.lines.empty());
}

TEST(HubConstruction, SavesOnlyWhenTheScanAddedATool) {
  ProgramFolders folders;
  makeTool(folders.toolsDir, "pen", manifest("pen"));
  // Valid, but not in the writer's layout: a rewrite would show.
  const std::string compact =
      R"({"version":1,"key":"abcdefghijklmnop","port":40000,"lanPort":40001,)"
      R"("tools":{"pen":{"enabled":false}}})";
  writeFile(folders.settingsPath(), compact);
  {
    Hub hub(folders.exeDir, folders.dataDir, folders.toolsDir, test::testAppInfo());
    // The file keeps its exact bytes, which shows that no save happened when no tool was added.
    // Adding timer below forces a save that keeps pen disabled and the key, and adds timer
    // enabled.
    EXPECT_EQ(readFile(folders.settingsPath()), compact);
    EXPECT_EQ(hub.port, 40000);
    EXPECT_EQ(hub.lanPort, 40001);
  }
  makeTool(folders.toolsDir, "timer", manifest("timer"));
  Hub hub(folders.exeDir, folders.dataDir, folders.toolsDir, test::testAppInfo());
  const Settings saved = parseSettings(readFile(folders.settingsPath()));
  EXPECT_EQ(saved.tools, (std::map<std::string, bool>{{"pen", false}, {"timer", true}}));
  EXPECT_EQ(saved.key, "abcdefghijklmnop");
}

TEST(HubConstruction, BrokenSettingsAreKeptRepairedAndTold) {
  ProgramFolders folders;
  // The trailing commas make the file invalid JSON. The Hub keeps a copy of it and writes new
  // settings that still carry the readable key and port.
  const std::string damaged = R"({"version": 1, "key": "abcdefghijklmnop", "port": 40000,)"
                              R"( "tools": {"pen": {"enabled": false},},})";
  writeFile(folders.settingsPath(), damaged);
  LineCapture console;
  Hub hub(folders.exeDir, folders.dataDir, folders.toolsDir, test::testAppInfo(), console.facts());
  const auto names = test::folderNames(folders.dataDir);
  // Only the kept copy and the new settings.json remain. Sorted names put settings.broken- ahead
  // of settings.json.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names.begin()->starts_with("settings.broken-"));
  EXPECT_EQ(readFile(folders.dataDir / *names.begin()), damaged);
  const Settings saved = parseSettings(readFile(folders.settingsPath()));
  EXPECT_EQ(saved, currentState(hub)->settings);
  EXPECT_EQ(saved.key, "abcdefghijklmnop");
  EXPECT_EQ(saved.port, 40000);
  EXPECT_FALSE(hub.firstStart);
  // The user is told once by the UI; the console gets its fixed line, then the same lines.
  EXPECT_NE(hub.repairNotice.find("残したもの: 合い言葉"), std::string::npos) << hub.repairNotice;
  ASSERT_GE(console.lines.size(), 2u);
  EXPECT_EQ(console.lines[0], "壊れた settings.json を残しました。新しい設定を作ります");
  EXPECT_EQ(console.lines[1], hub.repairNotice.substr(0, hub.repairNotice.find('\n')));
}

TEST(HubConstruction, Failures) {
  ProgramFolders folders;
  // Three failures in turn: a data folder under a regular file, a tools path that is a file, and a
  // missing pair folder. The last uses a data path that does not exist, so its absence afterwards
  // shows the check ran before the data folder was made.
  writeFile(folders.temp / "a-file", "x");
  EXPECT_EQ(constructionError(folders, folders.temp / "a-file" / "data"),
            dataFolderErrorText(folders.temp / "a-file" / "data"));

  std::filesystem::remove_all(folders.toolsDir);
  writeFile(folders.toolsDir, "not a folder");
  EXPECT_EQ(constructionError(folders, folders.dataDir), toolsFolderErrorText(folders.toolsDir));

  std::filesystem::remove_all(folders.exeDir / "pair");
  EXPECT_EQ(constructionError(folders, folders.temp / "other-data"),
            programFileErrorText("設定のフォルダーが見つかりません", folders.exeDir / "pair"));
  EXPECT_FALSE(std::filesystem::exists(folders.temp / "other-data"));  // failed before step 5
}

// Real time: the settings file is tried again for about a second before start-up gives up.
TEST(HubConstruction, SettingsOutOfReachEndStartUpAndStayAsTheyAreSlow) {
  ProgramFolders folders;
  makeTool(folders.toolsDir, "pen", manifest("pen"));
  // settings.json is a folder here, so it can never be read as a file. Start-up must fail and
  // leave the folder and its contents untouched.
  writeFile(folders.settingsPath() / "inside.txt", "kept");
  EXPECT_EQ(constructionError(folders, folders.dataDir),
            unreadableSettingsText(folders.settingsPath()));
  EXPECT_EQ(test::folderNames(folders.dataDir), std::set<std::string>{"settings.json"});
  EXPECT_EQ(readFile(folders.settingsPath() / "inside.txt"), "kept");
}

// Registers a stream without the key and tool checks, so each test controls exactly which streams
// exist.
std::shared_ptr<EventStream> openStream(Hub& hub, const std::string& tool) {
  auto stream = std::make_shared<EventStream>(nullptr, tool);
  hub.streams.addUnchecked(stream);
  return stream;
}

class PublishState : public ::testing::Test {
 protected:
  PublishState() {
    makeTool(folders.toolsDir, "pen", manifest("pen"));
    makeTool(folders.toolsDir, "timer", manifest("timer"));
    makeTool(folders.toolsDir, "board", manifest("board"));
    hub = std::make_unique<Hub>(folders.exeDir, folders.dataDir, folders.toolsDir,
                                test::testAppInfo());
  }
  // Copies the current snapshot and applies the change to the copy, so the live state stays
  // untouched until it is published.
  std::shared_ptr<State> changed(const std::function<void(State&)>& change) {
    auto next = std::make_shared<State>(*currentState(*hub));
    change(*next);
    return next;
  }
  std::vector<std::shared_ptr<EventStream>> registered() {
    return hub->streams.all();
  }

  ProgramFolders folders;
  std::unique_ptr<Hub> hub;
};

// Switching timer off closes only its stream and keeps the others in registration order. Removing
// board from the tools closes its stream the same way. Re-enabling timer afterwards does not
// reopen its closed stream.
TEST_F(PublishState, ClosesStreamsOfDisabledOrMissingToolsAndKeepsTheOthersInOrder) {
  const auto pen1 = openStream(*hub, "pen");
  const auto timer = openStream(*hub, "timer");
  const auto board = openStream(*hub, "board");
  const auto pen2 = openStream(*hub, "pen");

  publishState(*hub, changed([](State& s) { s.settings.tools["timer"] = false; }));
  EXPECT_TRUE(timer->closed.load());
  EXPECT_FALSE(pen1->closed.load());
  EXPECT_EQ(registered(), (std::vector<std::shared_ptr<EventStream>>{pen1, board, pen2}));

  publishState(*hub, changed([](State& s) { s.tools.erase("board"); }));
  EXPECT_TRUE(board->closed.load());
  EXPECT_EQ(registered(), (std::vector<std::shared_ptr<EventStream>>{pen1, pen2}));

  // Switching back on reopens nothing.
  publishState(*hub, changed([](State& s) { s.settings.tools["timer"] = true; }));
  EXPECT_TRUE(timer->closed.load());
  EXPECT_EQ(registered().size(), 2u);
  EXPECT_FALSE(currentState(*hub)->tools.contains("board"));
}

TEST_F(PublishState, AKeyChangeClosesEveryStream) {
  const auto pen = openStream(*hub, "pen");
  const auto timer = openStream(*hub, "timer");
  publishState(*hub, changed([](State& s) { s.settings.key = "zzzzzzzzzzzzzzzz"; }));
  EXPECT_TRUE(pen->closed.load());
  EXPECT_TRUE(timer->closed.load());
  EXPECT_TRUE(registered().empty());
  EXPECT_EQ(currentState(*hub)->settings.key, "zzzzzzzzzzzzzzzz");
}

TEST_F(PublishState, AnOldSnapshotStaysValidForItsReader) {
  // The held shared_ptr keeps its snapshot alive and unchanged after a new one is published.
  const std::shared_ptr<const State> old = currentState(*hub);
  const Settings before = old->settings;
  publishState(*hub, changed([](State& s) {
    s.settings.key = "yyyyyyyyyyyyyyyy";
    s.tools.clear();
  }));
  EXPECT_EQ(old->settings, before);
  EXPECT_EQ(old->tools.size(), 3u);
  EXPECT_NE(currentState(*hub), old);
}

TEST_F(PublishState, ReadingNeverWaitsForTheLock) {
  // Holds the registry lock on this thread while another thread reads the state. If currentState
  // needed that lock, the read would not finish within the wait.
  EventStreamRegistry::Lock guard(hub->streams);
  auto reader = std::async(std::launch::async, [this] { return currentState(*hub); });
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(reader.get(), currentState(*hub));
}

TEST(RelayInvalidated, Table) {
  // Starts with pen and timer enabled and pen's ipad page set. Each row makes one change and says
  // whether a pen relay must end. The key change is passed as a flag rather than made in the
  // state. Only a key change, pen gone, pen switched off or pen's ipad page moved end it.
  State started;
  started.settings.key = "abcdefghijklmnop";
  started.settings.tools = {{"pen", true}, {"timer", true}};
  started.tools["pen"].ipad = "/ipad.html";
  started.tools["timer"];
  const struct {
    const char* name;
    std::function<void(State&)> change;
    bool keyChanged;
    bool ends;
  } cases[] = {
      {"nothing changed", [](State&) {}, false, false},
      {"another tool switched off", [](State& s) { s.settings.tools["timer"] = false; }, false, false},
      {"key changed", [](State&) {}, true, true},
      {"tool gone", [](State& s) { s.tools.erase("pen"); }, false, true},
      {"tool switched off", [](State& s) { s.settings.tools["pen"] = false; }, false, true},
      {"ipad page moved", [](State& s) { s.tools["pen"].ipad = "/other.html"; }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    State next = started;
    c.change(next);
    EXPECT_EQ(relayInvalidated(started, "pen", next, c.keyChanged), c.ends);
  }
}

}  // namespace
}  // namespace dorivo
