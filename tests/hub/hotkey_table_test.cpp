/*
 * Tests the hub's global hot-key table against a fake registrar. The fake keeps live
 * registrations, combinations held by other programs, and a log of every call in a SystemHotKeys
 * that the test shares. Most tests save settings with bindings, build a Hub and attach the fake.
 * Changes then go through setKeyBinding and setToolEnabled and are checked against the registered
 * set, the live combinations and the saved file. Other tests drive a bare HotKeys with an
 * accepting registrar to exercise id allocation up to maxHotKeyId. The last test turns a press
 * into an action event queued on the tool's streams.
 */
#include "hub/hotkey_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "hub/hub.h"
#include "hub/settings_changes.h"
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

// Stands in for RegisterHotKey: refuses a combination already registered (by us or, through
// heldElsewhere, by another program) and records every call.
struct SystemHotKeys {
  // Keyed by id. Tests compare these pairs against systemCombination, so the table is expected to
  // add modNoRepeat to the mods it registers.
  std::map<int, std::pair<std::uint32_t, std::uint32_t>> live;
  // Tests insert and clear entries here to switch a registration's outcome between refused and
  // accepted.
  std::set<std::pair<std::uint32_t, std::uint32_t>> heldElsewhere;
  // Logged in order as "register N" and "unregister N", so tests can check call order and that no
  // call was made.
  std::vector<std::string> calls;
};

// Shares SystemHotKeys through a shared_ptr, so the fixture still sees the system state after the
// Hub takes ownership of this registrar.
class FakeRegistrar : public HotKeyRegistrar {
 public:
  explicit FakeRegistrar(std::shared_ptr<SystemHotKeys> system) : system_(std::move(system)) {}
  bool registerHotKey(int id, std::uint32_t mods, std::uint32_t vk) override {
    system_->calls.push_back("register " + std::to_string(id));
    const std::pair combination{mods, vk};
    // Refuses a combination held elsewhere, an id already live, or a combination already live
    // under another id. Refused calls are still logged.
    if (system_->heldElsewhere.contains(combination) || system_->live.contains(id)) return false;
    for (const auto& entry : system_->live) {
      if (entry.second == combination) return false;
    }
    system_->live[id] = combination;
    return true;
  }
  void unregisterHotKey(int id) override {
    system_->calls.push_back("unregister " + std::to_string(id));
    system_->live.erase(id);
  }

 private:
  std::shared_ptr<SystemHotKeys> system_;
};

// Accepts every registration and counts them: fills the whole id range quickly.
class AcceptingRegistrar final : public HotKeyRegistrar {
 public:
  // Keeps a reference to the caller's counter, which must outlive the registrar.
  explicit AcceptingRegistrar(int& calls) : calls_(calls) {}
  bool registerHotKey(int, std::uint32_t, std::uint32_t) override {
    ++calls_;
    return true;
  }
  void unregisterHotKey(int) override {}

 private:
  int& calls_;
};

constexpr HotKey ctrlAltA{modControl | modAlt, 0x41};
constexpr HotKey ctrlAltB{modControl | modAlt, 0x42};
// The pair the fake registrar is expected to receive for a binding: its mods with modNoRepeat
// added, and its key code.
constexpr std::pair<std::uint32_t, std::uint32_t> systemCombination(HotKey hotKey) {
  return {hotKey.mods | modNoRepeat, hotKey.vk};
}

// Both test tools offer actions a and b. The name of a is what the in-use refusal quotes.
const std::string actions =
    R"(, "actions": [{"id": "a", "name": "消す"}, {"id": "b", "name": "次へ"}])";

class HotKeyTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeTool(folders.toolsDir, "pen", manifest("pen", actions));
    makeTool(folders.toolsDir, "timer", manifest("timer", actions));
  }
  // Clears any injected write failure so it cannot carry into the next test.
  void TearDown() override { platform::FileFaults::clear(); }

  // Settings saved before start-up, so that attaching registers them.
  void startWith(const std::map<ActionRef, HotKey>& keys) {
    // A fixed key, port and both tools enabled, so that only the bindings differ between tests.
    Settings settings;
    settings.key = "abcdefghijklmnop";
    settings.port = 47830;
    settings.tools = {{"pen", true}, {"timer", true}};
    settings.keys = keys;
    writeFile(folders.settingsPath(), settingsText(settings));
    start();
  }
  void start() {
    hub = std::make_unique<Hub>(folders.exeDir, folders.dataDir, folders.toolsDir,
                                test::testAppInfo());
    attachHotKeyRegistrar(*hub, std::make_unique<FakeRegistrar>(system));
  }
  const std::set<ActionRef>& registered() { return currentState(*hub)->registered; }
  // Collects the combinations of all live ids, whichever id holds each one.
  std::set<std::pair<std::uint32_t, std::uint32_t>> liveCombinations() {
    std::set<std::pair<std::uint32_t, std::uint32_t>> combinations;
    for (const auto& entry : system->live) combinations.insert(entry.second);
    return combinations;
  }

  // Puts every id in use, checking that they are handed out from 1 up in order.
  void fillEveryId(HotKeys& keys) {
    // Binds the same action and combination maxHotKeyId times. Every call succeeds with
    // AcceptingRegistrar, so each must return the next id in turn.
    for (int id = 1; id <= maxHotKeyId; ++id) {
      ASSERT_EQ(keys.registerBinding(penA, ctrlAltA), id);
    }
  }

  test::ProgramFolders folders;
  std::shared_ptr<SystemHotKeys> system = std::make_shared<SystemHotKeys>();
  std::unique_ptr<Hub> hub;
  const ActionRef penA{"pen", "a"};
  const ActionRef penB{"pen", "b"};
  const ActionRef timerA{"timer", "a"};
};

TEST_F(HotKeyTableTest, AttachingRegistersActiveBindingsAndKeepsRefusedOnesSaved) {
  // ctrlAltB is held elsewhere, and the last two bindings name an action and a tool that do not
  // exist. Only penA goes live, yet all four bindings stay saved. Once the block is cleared, any
  // change retries the refused one, even re-enabling a tool that is already enabled.
  system->heldElsewhere.insert(systemCombination(ctrlAltB));
  startWith({{penA, ctrlAltA}, {penB, ctrlAltB}, {{"pen", "gone"}, {modAlt, 0x43}},
             {{"nosuch", "a"}, {modAlt, 0x44}}});
  EXPECT_EQ(registered(), (std::set<ActionRef>{penA}));
  EXPECT_EQ(liveCombinations(), (std::set{systemCombination(ctrlAltA)}));
  EXPECT_EQ(hub->hotKeys.entries().size(), 1u);
  EXPECT_EQ(currentState(*hub)->settings.keys.size(), 4u);  // all stay saved

  // The refused one is tried again at the next change of any kind.
  system->heldElsewhere.clear();
  setToolEnabled(*hub, "timer", true);
  EXPECT_EQ(registered(), (std::set<ActionRef>{penA, penB}));
}

TEST_F(HotKeyTableTest, BindingFollowsTheToolsSwitch) {
  startWith({});
  EXPECT_EQ(setKeyBinding(*hub, penA, ctrlAltA), "");
  EXPECT_EQ(registered(), (std::set<ActionRef>{penA}));
  const int firstId = hub->hotKeys.entries().begin()->first;
  // The new binding is written to the file at once.
  EXPECT_EQ(parseSettings(readFile(folders.settingsPath())).keys,
            (std::map<ActionRef, HotKey>{{penA, ctrlAltA}}));

  setToolEnabled(*hub, "pen", false);
  EXPECT_TRUE(registered().empty());
  EXPECT_TRUE(system->live.empty());

  // Re-enabling registers the binding again under a new id rather than reusing the old one.
  setToolEnabled(*hub, "pen", true);
  EXPECT_EQ(registered(), (std::set<ActionRef>{penA}));
  ASSERT_EQ(hub->hotKeys.entries().size(), 1u);
  EXPECT_NE(hub->hotKeys.entries().begin()->first, firstId);
}

TEST_F(HotKeyTableTest, ACombinationInUseByAnotherActionIsRefusedWithItsName) {
  // penA holds ctrlAltA, so binding it to timerA or penB is refused with the holding action's
  // name, and neither the file nor the registrar is touched.
  startWith({{penA, ctrlAltA}});
  const std::string before = readFile(folders.settingsPath());
  const auto calls = system->calls.size();
  EXPECT_EQ(setKeyBinding(*hub, timerA, ctrlAltA), "消す で使っています");
  EXPECT_EQ(setKeyBinding(*hub, penB, ctrlAltA), "消す で使っています");
  EXPECT_EQ(readFile(folders.settingsPath()), before);
  EXPECT_EQ(system->calls.size(), calls);

  // The same combination again for the same action: accepted, nothing new registered.
  EXPECT_EQ(setKeyBinding(*hub, penA, ctrlAltA), "");
  EXPECT_EQ(system->calls.size(), calls);
  EXPECT_EQ(registered(), (std::set<ActionRef>{penA}));
}

TEST_F(HotKeyTableTest, BindingsOfVanishedActionsDoNotBlockACombination) {
  // A saved binding for an action the tool no longer offers is not live, so its combination is
  // free for penA.
  startWith({{{"pen", "gone"}, ctrlAltA}});
  EXPECT_EQ(setKeyBinding(*hub, penA, ctrlAltA), "");
  EXPECT_EQ(registered(), (std::set<ActionRef>{penA}));
}

TEST_F(HotKeyTableTest, ReplacingRegistersTheNewCombinationBeforeDroppingTheOld) {
  startWith({{penA, ctrlAltA}});
  const int oldId = hub->hotKeys.entries().begin()->first;
  system->calls.clear();
  // The new combination is registered first and the old id is dropped after it. If the new
  // registration is refused, the old binding is left working, as the next test shows.
  EXPECT_EQ(setKeyBinding(*hub, penA, ctrlAltB), "");
  ASSERT_EQ(system->calls.size(), 2u);
  EXPECT_TRUE(system->calls[0].starts_with("register "));
  EXPECT_EQ(system->calls[1], "unregister " + std::to_string(oldId));
  EXPECT_EQ(liveCombinations(), (std::set{systemCombination(ctrlAltB)}));
  EXPECT_EQ(currentState(*hub)->settings.keys.at(penA), ctrlAltB);
}

TEST_F(HotKeyTableTest, ACombinationHeldByAnotherProgramLeavesTheOldBindingLive) {
  startWith({{penA, ctrlAltA}});
  system->heldElsewhere.insert(systemCombination(ctrlAltB));
  const std::string before = readFile(folders.settingsPath());
  const auto state = currentState(*hub);
  EXPECT_EQ(setKeyBinding(*hub, penA, ctrlAltB), "このキーはほかのアプリが使っています");
  EXPECT_EQ(readFile(folders.settingsPath()), before);
  // The state pointer itself must be unchanged, so a refusal publishes no new state.
  EXPECT_EQ(currentState(*hub), state);
  EXPECT_EQ(liveCombinations(), (std::set{systemCombination(ctrlAltA)}));
  EXPECT_EQ(hub->hotKeys.entries().size(), 1u);
}

TEST_F(HotKeyTableTest, ClearingSavesEvenWhenNothingWasBound) {
  startWith({{penA, ctrlAltA}});
  // A trailing space makes the file differ from the writer's output. Clearing penB, which had no
  // binding, must still rewrite the file exactly as settingsText produces it.
  writeFile(folders.settingsPath(), readFile(folders.settingsPath()) + " ");
  EXPECT_EQ(setKeyBinding(*hub, penB, std::nullopt), "");
  EXPECT_EQ(readFile(folders.settingsPath()), settingsText(currentState(*hub)->settings));

  // Clearing a live binding unregisters it and removes it from both the table and the settings.
  EXPECT_EQ(setKeyBinding(*hub, penA, std::nullopt), "");
  EXPECT_TRUE(system->live.empty());
  EXPECT_TRUE(hub->hotKeys.entries().empty());
  EXPECT_TRUE(currentState(*hub)->settings.keys.empty());
}

TEST_F(HotKeyTableTest, BindingADisabledToolSavesWithoutRegistering) {
  startWith({});
  // With timer disabled, the binding is saved but nothing is registered with the system.
  setToolEnabled(*hub, "timer", false);
  EXPECT_EQ(setKeyBinding(*hub, timerA, ctrlAltA), "");
  EXPECT_TRUE(system->live.empty());
  EXPECT_EQ(currentState(*hub)->settings.keys.at(timerA), ctrlAltA);
}

TEST_F(HotKeyTableTest, AFailedSaveWithdrawsTheNewRegistration) {
  startWith({{penA, ctrlAltA}});
  const auto state = currentState(*hub);
  const std::string before = readFile(folders.settingsPath());
  // Makes the next write fail, so setKeyBinding throws the settings save error. The ctrlAltB
  // registration is withdrawn, and the state, file and live combinations stay as they were.
  platform::FileFaults::failNextWrite();
  try {
    setKeyBinding(*hub, penB, ctrlAltB);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), settingsSaveErrorText(folders.settingsPath()));
  }
  EXPECT_EQ(currentState(*hub), state);
  EXPECT_EQ(readFile(folders.settingsPath()), before);
  EXPECT_EQ(liveCombinations(), (std::set{systemCombination(ctrlAltA)}));
  EXPECT_EQ(hub->hotKeys.entries().size(), 1u);
}

TEST_F(HotKeyTableTest, IdsWrapAroundAndSkipIdsInUse) {
  int calls = 0;
  HotKeys keys;
  keys.attach(std::make_unique<AcceptingRegistrar>(calls));
  ASSERT_NO_FATAL_FAILURE(fillEveryId(keys));  // the last one handed out is maxHotKeyId
  // Frees 2 and 4, so the next two allocations show where the search for a free id resumes.
  keys.withdraw(2);
  keys.withdraw(4);
  EXPECT_EQ(keys.registerBinding(penB, ctrlAltB), 2);  // back from the top; 1 is still in use
  keys.withdraw(2);
  // On from 3, not the id just freed: a press still queued for it cannot reach the new binding.
  EXPECT_EQ(keys.registerBinding(timerA, {modAlt, 0x43}), 4);
  EXPECT_FALSE(keys.entries().contains(2));
}

TEST_F(HotKeyTableTest, AFullTableOrNoRegistrarRegistersNothing) {
  int calls = 0;
  HotKeys keys;
  keys.attach(std::make_unique<AcceptingRegistrar>(calls));
  ASSERT_NO_FATAL_FAILURE(fillEveryId(keys));
  const int before = calls;
  // With every id in use, the table returns 0 without calling the registrar.
  EXPECT_EQ(keys.registerBinding(penB, ctrlAltB), 0);
  EXPECT_EQ(calls, before);
  keys.unregisterAll();

  // With no registrar attached after unregisterAll, a binding gets 0 and no table entry.
  keys.attach(nullptr);
  EXPECT_EQ(keys.registerBinding(penB, ctrlAltB), 0);
  EXPECT_TRUE(keys.entries().empty());
}

TEST_F(HotKeyTableTest, ARefusedRegistrationLeavesNoEntry) {
  startWith({});
  system->heldElsewhere.insert(systemCombination(ctrlAltA));
  // A refusal from the system returns 0 and keeps no id for the binding.
  EXPECT_EQ(hub->hotKeys.registerBinding(penA, ctrlAltA), 0);
  EXPECT_TRUE(hub->hotKeys.entries().empty());
}

TEST_F(HotKeyTableTest, UnregisterAllEmptiesTheTable) {
  startWith({{penA, ctrlAltA}, {penB, ctrlAltB}});
  hub->hotKeys.unregisterAll();
  EXPECT_TRUE(hub->hotKeys.entries().empty());
  EXPECT_TRUE(system->live.empty());
  hub->hotKeys.unregisterAll();  // a second run finds nothing to do
}

TEST_F(HotKeyTableTest, APressReachesTheToolsStreams) {
  startWith({{penA, ctrlAltA}});
  const int id = hub->hotKeys.entries().begin()->first;
  const auto pen = std::make_shared<EventStream>(nullptr, "pen");
  const auto timer = std::make_shared<EventStream>(nullptr, "timer");
  hub->streams.addUnchecked(pen);
  hub->streams.addUnchecked(timer);
  // The key code goes in the high word and the modifiers in the low word, without modNoRepeat,
  // matching the WM_HOTKEY lParam layout. Here that is 0x41 with Control and Alt.
  const std::uint32_t lParam = (0x41u << 16) | (modControl | modAlt);

  const struct {
    const char* name;
    int id;
    std::uint32_t lParam;
    bool found;
  } cases[] = {
      {"match", id, lParam, true},
      {"unknown id", id + 1, lParam, false},
      {"other key", id, (0x42u << 16) | (modControl | modAlt), false},
      {"other modifiers", id, (0x41u << 16) | modControl, false},
  };
  // findPressed must match the id, the key and the modifiers together; changing any one of them
  // misses.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hub->hotKeys.findPressed(c.id, c.lParam) != nullptr, c.found);
  }

  // A press with an unknown id queues nothing. The matching press queues action a on the pen
  // stream only.
  onHotKey(*hub, id + 1, lParam);
  onHotKey(*hub, id, lParam);
  EventStreamRegistry::Lock guard(hub->streams);
  EXPECT_EQ(pen->pending, std::deque<std::string>{"event: action\ndata: {\"action\":\"a\"}\n\n"});
  EXPECT_TRUE(timer->pending.empty());
}

}  // namespace
}  // namespace dorivo
