/*
 * Checks the functions that turn a State into what the settings window's pages show: the tool list
 * and its detail pane, the key list with its statuses, the hotkey box conversions, the iPad relay
 * view, the port fields, the row kept selected after a list is rebuilt, and which controls own a
 * command or take Enter. Each test builds its State with sampleState, changes what it needs, calls
 * one function, and compares plain fields. Most of those fields are UTF-16 display text. No window
 * is created, and control indices and hotkey values are checked as plain numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/addresses.h"
#include "settings_ui/settings_layout.h"
#include "settings_ui/settings_pages.h"

namespace dorivo {
namespace {

// The version and the dock and view paths are fixed, so tools differ only in name, actions and
// iPad page. An empty ipad means the tool has no iPad page, which is why ipadRows leaves out board
// and clock.
Tool toolNamed(std::string name, std::vector<ToolAction> actions = {}, std::string ipad = "") {
  Tool tool;
  tool.name = std::move(name);
  tool.version = "1.0";
  tool.dock = "/dock.html";
  tool.view = "/view.html";
  tool.ipad = std::move(ipad);
  tool.actions = std::move(actions);
  return tool;
}

// Three tools, inserted out of order: "pen" with two actions and an iPad page, "board" with one
// action, "clock" with none.
State sampleState() {
  State state;
  // The key and port feed the dock address that toolDetail builds. The port set here is the saved
  // port, which the ToolsPage test compares with the running port.
  state.settings.key = "abcdefghijklmnop";
  state.settings.port = 47810;
  state.tools.emplace("pen", toolNamed("ペン", {{"clear", "消す"}, {"undo", "戻す"}}, "/ipad.html"));
  state.tools.emplace("board", toolNamed("Board", {{"next", "次へ"}}));
  state.tools.emplace("clock", toolNamed("Clock"));
  state.tools.at("pen").howto = {"A", "B"};
  // settings.tools holds each id's on/off switch. Clock is off: toolRows lists it anyway, and
  // toolDetail reports it as unchecked.
  state.settings.tools = {{"pen", true}, {"board", true}, {"clock", false}};
  return state;
}

// Rows come out in id order (board, clock, pen), not in insertion order, even though pen was
// emplaced first.
TEST(SettingsPages, ToolRowsListEveryToolInIdOrder) {
  const std::vector<ToolRow> rows = toolRows(sampleState());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "board");
  EXPECT_EQ(rows[1].id, "clock");  // switched off, listed all the same
  EXPECT_EQ(rows[2].id, "pen");
  // Name and version come back as UTF-16; the Japanese name checks that conversion.
  EXPECT_EQ(rows[2].name, u"ペン");
  EXPECT_EQ(rows[2].version, u"1.0");
}

TEST(SettingsPages, SkippedFoldersFollowTheToolsGreyedWithTheirReason) {
  const State state = sampleState();
  const std::vector<SkippedTool> skipped = {{"broken", "tool.json の 3 行目: JSON の形が不正です"},
                                            {"pen", "_headers の 2 行目: 見出しの前に道がありません"}};
  const std::vector<ToolRow> rows = toolRows(state, skipped);
  // The two skipped folders add two rows after the three loaded tools, in the order the skipped
  // list gives them.
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_FALSE(rows[i].skipped);
  // A folder named like a loaded tool's id still gets a row id of its own.
  EXPECT_EQ(rows[3].id, "/broken");
  // A skipped row's id is its folder name with "/" in front. So "/pen" cannot be mistaken for the
  // loaded "pen" row when a selection is looked up by id.
  EXPECT_EQ(rows[4].id, "/pen");
  EXPECT_NE(rows[4].id, rows[2].id);
  EXPECT_TRUE(rows[3].skipped && rows[4].skipped);
  EXPECT_EQ(rows[3].name, u"broken");
  // The name column shows the bare folder name, and the version column shows a fixed marker text
  // in place of a version.
  EXPECT_EQ(rows[3].version, u"読み込めません");

  // The id "/pen" selects the skipped folder. Its controls are disabled, it is unchecked, and it
  // has no dock address. Its how-to text puts the folder's own reason from the skipped list
  // between fixed lines, each line ending in CRLF.
  const ToolDetail detail = toolDetail(state, "file:///C:/start.html", 47810, "/pen", skipped);
  EXPECT_FALSE(detail.controlsEnabled);
  EXPECT_FALSE(detail.checked);
  EXPECT_EQ(detail.dockAddress, u"");
  EXPECT_EQ(detail.howto,
            u"このフォルダーは道具として読み込めませんでした。\r\n理由: _headers の 2 行目: 見出しの前に道がありません"
            u"\r\ntools フォルダーの中を直すと、次の起動で読み込みます。\r\n");
  // The loaded tool of that name is untouched by its namesake folder's failure.
  EXPECT_TRUE(toolDetail(state, "file:///C:/start.html", 47810, "pen", skipped).controlsEnabled);
}

TEST(SettingsPages, ToolDetailOfTheSelectedTool) {
  const State state = sampleState();
  const std::string start = "file:///C:/Dorivo/start/start.html";

  // The dock address is built from the start page URL, then "#", the tool id, "-", settings.key,
  // ".localhost:", the port argument and the tool's dock path. Here that gives
  // start.html#pen-abcdefghijklmnop.localhost:47810/dock.html.
  const ToolDetail pen = toolDetail(state, start, 47810, "pen");
  EXPECT_TRUE(pen.controlsEnabled);
  EXPECT_TRUE(pen.checked);
  // The how-to steps are numbered from 1 and each ends in CRLF. Clock has no steps, so its text is
  // empty rather than a header.
  EXPECT_EQ(pen.howto, u"1. A\r\n2. B\r\n");
  EXPECT_EQ(pen.dockAddress,
            u"file:///C:/Dorivo/start/start.html#pen-abcdefghijklmnop.localhost:47810/dock.html");

  const ToolDetail clock = toolDetail(state, start, 47810, "clock");
  EXPECT_TRUE(clock.controlsEnabled);
  EXPECT_FALSE(clock.checked);
  EXPECT_EQ(clock.howto, u"");

  // An empty id and an id with no tool both give the all-off detail. The note is still
  // kAutoOpenText because the running and saved ports match.
  for (const std::string id : {"", "gone"}) {
    SCOPED_TRACE(id);
    const ToolDetail none = toolDetail(state, start, 47810, id);
    EXPECT_FALSE(none.controlsEnabled);
    EXPECT_FALSE(none.checked);
    EXPECT_EQ(none.dockAddress, u"");
    EXPECT_EQ(none.howto, u"");
    EXPECT_EQ(none.note, kAutoOpenText);
  }
}

// A port saved but not yet in force: the address shown is still the running one, and the note
// under it says it will change, whichever tool (or none) is selected.
TEST(SettingsPages, ToolsPageSaysTheAddressesChangeAfterAPortChange) {
  const State state = sampleState();  // saved port 47810
  const std::string start = "file:///C:/Dorivo/start/start.html";
  EXPECT_EQ(toolDetail(state, start, 47810, "pen").note, kAutoOpenText);
  for (const std::string id : {"pen", ""}) {
    SCOPED_TRACE(id);
    // The address always uses the running port passed in (47830 here). Only the note compares that
    // port with settings.port (47810), and it switches to kAddressChangesText for a selected tool
    // and for no selection alike.
    const ToolDetail detail = toolDetail(state, start, 47830, id);
    EXPECT_EQ(detail.note, kAddressChangesText);
    if (!id.empty()) {
      EXPECT_NE(detail.dockAddress.find(u":47830/"), std::u16string::npos);
    }
  }
}

TEST(SettingsPages, KeyRowsShowEachActionWithItsStatus) {
  State state = sampleState();
  const HotKey ctrlAltA{modControl | modAlt, 'A'};
  const HotKey ctrlF5{modControl, 0x74};
  const HotKey altB{modAlt, 'B'};
  // Three bindings. Only pen/clear is in the registered set, and board is switched off below.
  state.settings.keys = {{{"pen", "clear"}, ctrlAltA}, {{"pen", "undo"}, ctrlF5}, {{"board", "next"}, altB}};
  state.registered = {{"pen", "clear"}};
  state.settings.tools["board"] = false;

  const std::vector<KeyRow> rows = keyRows(state);
  struct Expected {
    ActionRef ref;
    std::u16string tool, action, key, status;
  };
  // "clock" has no actions and so no rows.
  const Expected expected[] = {
      {{"board", "next"}, u"Board", u"次へ", u"Alt+B", u"道具が切"},
      {{"pen", "clear"}, u"ペン", u"消す", u"Ctrl+Alt+A", u"登録済み"},
      {{"pen", "undo"}, u"ペン", u"戻す", u"Ctrl+F5", u"ほかのアプリが使用中"},
  };
  // Status rules as traced here: a binding in registered shows the registered text. A binding for
  // a tool that is on but not in registered shows the text saying another app is using the key. A
  // tool that is off shows the tool-off text even though it has a binding. Key text puts Ctrl
  // before Alt, and vk 0x74 is shown as F5.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].ref, expected[i].ref);
    EXPECT_EQ(rows[i].tool, expected[i].tool);
    EXPECT_EQ(rows[i].action, expected[i].action);
    EXPECT_EQ(rows[i].key, expected[i].key);
    EXPECT_EQ(rows[i].status, expected[i].status);
  }

  // Unbound rows read "未登録" whether the tool is on or off.
  state.settings.keys.clear();
  // With no bindings, every row has an empty key and the unregistered status, so board's off
  // switch no longer shows.
  for (const KeyRow& row : keyRows(state)) {
    EXPECT_EQ(row.key, u"");
    EXPECT_EQ(row.status, u"未登録");
  }
}

TEST(SettingsPages, TheKeysListNarrowsToOneTool) {
  const State state = sampleState();
  const std::vector<KeyFilterChoice> choices = keyFilterChoices(state);
  // The clock has no action, so there is nothing of it to show.
  ASSERT_EQ(choices.size(), 3u);
  // The first choice, with an empty id, stands for all tools. After it come only tools with at
  // least one action, in id order, so clock is left out.
  EXPECT_EQ(choices[0].id, "");
  EXPECT_EQ(choices[0].name, u"すべての道具");
  EXPECT_EQ(choices[1].id, "board");
  EXPECT_EQ(choices[2].id, "pen");
  EXPECT_EQ(choices[2].name, u"ペン");

  // An empty filter lists every action row. A tool id keeps only that tool's rows, and an
  // actionless tool gives an empty list.
  const std::pair<std::string, std::vector<ActionRef>> rows[] = {
      {"", {{"board", "next"}, {"pen", "clear"}, {"pen", "undo"}}},
      {"pen", {{"pen", "clear"}, {"pen", "undo"}}},
      {"board", {{"board", "next"}}},
      {"clock", {}},
  };
  for (const auto& [filter, expected] : rows) {
    SCOPED_TRACE(filter);
    std::vector<ActionRef> refs;
    for (const KeyRow& row : keyRows(state, filter)) refs.push_back(row.ref);
    EXPECT_EQ(refs, expected);
  }
}

TEST(SettingsPages, KeyDetailEnablesWhatTheSelectionAllows) {
  State state = sampleState();
  // Only pen/clear has a binding.
  state.settings.keys = {{{"pen", "clear"}, {modControl, 'A'}}};
  struct Row {
    ActionRef selected;
    bool box, remove;
  };
  // An empty ActionRef means nothing is selected. The key box is enabled for any selected action,
  // and the remove button only when the selection has a binding.
  const Row rows[] = {
      {{"", ""}, false, false},
      {{"pen", "clear"}, true, true},
      {{"pen", "undo"}, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.selected.tool + "/" + row.selected.action);
    const KeyDetail detail = keyDetail(state, row.selected);
    EXPECT_EQ(detail.boxEnabled, row.box);
    EXPECT_EQ(detail.removeEnabled, row.remove);
  }
}

TEST(SettingsPages, AClashNamesTheToolAsWellAsTheAction) {
  // Two tools with an action of the same name: the sentence must say which one holds the keys.
  State state = sampleState();
  state.tools.emplace("timer", toolNamed("タイマー", {{"clear", "消す"}}));
  const HotKey ctrlAltA{modControl | modAlt, 'A'};
  const HotKey ctrlAltB{modControl | modAlt, 'B'};
  // The "gone" binding stays in settings.keys even though no tool with that id exists.
  state.settings.keys[{"pen", "clear"}] = ctrlAltA;
  state.settings.keys[{"gone", "clear"}] = ctrlAltB;  // a binding of a tool no longer there

  // The sentence uses the display names of the holder's tool and action, not their ids, so the two
  // "clear" actions can be told apart.
  EXPECT_EQ(clashText(state, {"timer", "clear"}, ctrlAltA), u"ペン の 消す で使っています");
  EXPECT_EQ(clashText(state, {"pen", "clear"}, ctrlAltA), u"");  // its own binding again
  // Ctrl+Alt+B is held only by the binding of the missing tool "gone", and clashText reports no
  // clash for it.
  EXPECT_EQ(clashText(state, {"pen", "undo"}, ctrlAltB), u"");
}

TEST(SettingsPages, HotKeyBoxValuesAndHotKeys) {
  // High byte: HOTKEYF_SHIFT 1, HOTKEYF_CONTROL 2, HOTKEYF_ALT 4, HOTKEYF_EXT 8.
  struct Row {
    std::uint16_t box;
    HotKey hotKey;
  };
  // Worked values: in 0x0641 the high byte 0x06 is CONTROL 2 plus ALT 4, and the low byte 0x41 is
  // 'A'. 0x0174 is SHIFT with vk 0x74. 0x0f2e has all four flags; EXT 8 is dropped and vk 0x2e is
  // kept.
  const Row rows[] = {
      {0x0000, {0, 0}},
      {0x0641, {modControl | modAlt, 'A'}},
      {0x0174, {modShift, 0x74}},
      {0x0f2e, {modControl | modAlt | modShift, 0x2e}},  // the extended-key flag is dropped
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.box);
    EXPECT_EQ(hotKeyFromBox(row.box), row.hotKey);
  }

  // WM_HOTKEY's lParam: MOD_* in the low word, the virtual key in the high word.
  struct MessageRow {
    std::uint32_t lParam;
    std::optional<std::uint16_t> box;
  };
  // 0x410003 has low word 3, which is MOD_ALT 1 plus MOD_CONTROL 2, and high word 0x41; that
  // becomes box flags CONTROL|ALT = 0x06, giving 0x0641. 0x740006 is MOD_CONTROL 2 plus MOD_SHIFT
  // 4, which becomes SHIFT 1 plus CONTROL 2 = 0x03, giving 0x0374. Both nullopt rows have MOD_WIN
  // 8 set in the low word.
  const MessageRow messages[] = {
      {0x410003, 0x0641},
      {0x740006, 0x0374},
      {0x41000b, std::nullopt},  // with the Windows key the hotkey fires as usual
      {0x4100000c, std::nullopt},
  };
  for (const MessageRow& row : messages) {
    SCOPED_TRACE(row.lParam);
    EXPECT_EQ(boxValueFromHotKeyMessage(row.lParam), row.box);
  }
}

TEST(SettingsPages, RegistrationNeedsCtrlOrAltAndAUsableKey) {
  struct Row {
    HotKey hotKey;
    std::optional<std::u16string_view> refusal;
  };
  // The modifier check comes first: an empty box gets the needs-modifier text, not the unusable
  // one, and Shift alone does not count. Once Ctrl or Alt is present, a zero vk or a bare modifier
  // key is refused as unusable. Alt+Shift+F5 passes because Alt is present.
  const Row rows[] = {
      {{0, 0}, kKeyNeedsModifierText},               // an empty key box
      {{modShift, 0x74}, kKeyNeedsModifierText},     // Shift+F5
      {{modControl, 0x10}, kKeyUnusableText},        // a modifier key alone
      {{modAlt, 0}, kKeyUnusableText},
      {{modControl | modAlt, 'A'}, std::nullopt},
      {{modAlt | modShift, 0x74}, std::nullopt},
  };
  for (const Row& row : rows) {
    // mods*1000+vk gives every row a distinct trace number.
    SCOPED_TRACE(row.hotKey.mods * 1000 + row.hotKey.vk);
    EXPECT_EQ(registrationRefusal(row.hotKey), row.refusal);
  }
}

TEST(SettingsPages, IpadRowsAreTheToolsWithAnIpadPage) {
  const std::vector<IpadRow> rows = ipadRows(sampleState());
  // Only pen was given an iPad page in sampleState.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "pen");
  EXPECT_EQ(rows[0].name, u"ペン");
}

TEST(SettingsPages, RemainingTime) {
  // 125 seconds is 2 minutes 5 seconds, written with the seconds padded to two digits (05).
  // Minutes are never padded: 59 seconds shows as 0 minutes.
  const std::pair<int, std::u16string> rows[] = {
      {125, u"残り 2 分 05 秒"}, {1800, u"残り 30 分 00 秒"}, {59, u"残り 0 分 59 秒"},
      {600, u"残り 10 分 00 秒"}, {0, u"残り 0 分 00 秒"},   {70, u"残り 1 分 10 秒"},
  };
  for (const auto& [seconds, text] : rows) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(remainingText(seconds), text);
  }
}

TEST(SettingsPages, IpadViewOfTheRelayStatus) {
  RelayStatus running;
  running.url = "http://192.168.1.20:47821/";
  running.tool = "pen";
  running.code = "ABC234";
  running.remainingSeconds = 125;
  running.message = u"前の終わり";  // an earlier session's sentence does not show while one runs

  struct Row {
    const char* name;
    bool ipad, dock;
    std::u16string_view error;
    bool hasRows, pageShowing;
    bool running;
    std::u16string status;
  };
  // While running, the status follows the connections. With no iPad the text is waiting, whatever
  // the dock does. With the iPad but no dock it is the dock-not-open text. With both it is
  // connected, and the error argument is not shown. When not running, an error takes its place;
  // the LAN error alone gets a further sentence of advice. With no error the earlier session's
  // message shows, and in the no-tools row the no-tools text.
  const Row rows[] = {
      {"waiting", false, false, u"", true, true, true, u"iPad を待っています"},
      {"waiting, dock open", false, true, u"", true, true, true, u"iPad を待っています"},
      {"no dock page", true, false, u"", true, true, true,
       u"ドックの書く画面が開いていません。OBS で、この道具のドックを開いてください"},
      {"both", true, true, u"前のエラー", true, false, true, u"iPad とつながっています"},
      {"no LAN", false, false, u"家の LAN が見つかりません", true, true, false,
       u"家の LAN が見つかりません。PC を家の Wi-Fi か LAN ケーブルにつないでから、もう一度入れてください"},
      {"other start error", false, false, u"iPad の中継はすでに入っています", true, true, false,
       u"iPad の中継はすでに入っています"},
      {"ended", false, false, u"", true, true, false, u"前の終わり"},
      {"no tools", false, false, u"", false, true, false, u"iPad で使える道具がありません"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows that are not running start from a default RelayStatus, so url, code and remaining come
    // out empty. They keep the earlier message so the test can check that it shows only when
    // nothing runs.
    RelayStatus status = row.running ? running : RelayStatus{};
    if (!row.running) status.message = running.message;
    // The no-tools row starts with no earlier message, so only hasRows decides its text.
    if (std::string(row.name) == "no tools") status.message.clear();
    status.ipadConnected = row.ipad;
    status.dockConnected = row.dock;
    const IpadView view = ipadView(status, row.error, row.hasRows, row.pageShowing);
    EXPECT_EQ(view.status, row.status);
    EXPECT_EQ(view.active, row.running);
    EXPECT_EQ(view.checkEnabled, row.hasRows);
    // Details show only when running while the page is showing. The "both" row sets pageShowing
    // false and so hides them. checkEnabled simply mirrors hasRows.
    EXPECT_EQ(view.detailsShown, row.running && row.pageShowing);
    EXPECT_EQ(view.remaining, row.running ? u"残り 2 分 05 秒" : u"");
    EXPECT_EQ(view.url, row.running ? u"http://192.168.1.20:47821/" : u"");
    EXPECT_EQ(view.code, row.running ? u"ABC234" : u"");
  }
  // A default status with no error and rows present, so nothing is running, shows no status text
  // at all.
  EXPECT_EQ(ipadView(RelayStatus{}, u"", true, true).status, u"");
}

TEST(SettingsPages, PortFieldValue) {
  // Only ASCII digits over the whole text count. Empty text, letters, a leading space, a sign or
  // full-width digits all give 0. Leading zeros are accepted, and no range check is made: 99999
  // comes back as it is.
  const std::pair<std::u16string_view, std::uint32_t> rows[] = {
      {u"47830", 47830}, {u"80", 80},  {u"00080", 80}, {u"", 0},
      {u"12a4", 0},      {u" 80", 0}, {u"-1024", 0},   {u"99999", 99999},
      {u"１０２４", 0},  // full-width digits are not digits here
  };
  for (const auto& [text, value] : rows) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    EXPECT_EQ(portFieldValue(text), value);
  }
}

TEST(SettingsPages, PortFieldsAreRewrittenOnlyWhenTheSavedValueChanged) {
  State shown = sampleState();
  shown.settings.lanPort = 47821;
  State samePorts = shown;
  samePorts.settings.keys = {{{"pen", "clear"}, {modControl, 'A'}}};
  State newPort = shown;
  newPort.settings.port = 47830;
  State newLanPort = shown;
  newLanPort.settings.lanPort = 47831;

  // With no previously shown state (nullptr) the field is always rewritten. After that only the
  // port chosen by the flag is compared (false for port, true for lanPort). A key change, or a
  // change to the other port, leaves what the user typed in place.
  EXPECT_TRUE(portFieldNeedsRewrite(nullptr, shown, false));
  EXPECT_TRUE(portFieldNeedsRewrite(nullptr, shown, true));
  EXPECT_FALSE(portFieldNeedsRewrite(&shown, samePorts, false));
  EXPECT_FALSE(portFieldNeedsRewrite(&shown, samePorts, true));
  EXPECT_TRUE(portFieldNeedsRewrite(&shown, newPort, false));
  EXPECT_FALSE(portFieldNeedsRewrite(&shown, newPort, true));
  EXPECT_FALSE(portFieldNeedsRewrite(&shown, newLanPort, false));
  EXPECT_TRUE(portFieldNeedsRewrite(&shown, newLanPort, true));
  EXPECT_EQ(portText(47810), u"47810");
}

TEST(SettingsPages, SelectionAfterARebuild) {
  // Built one by one: from a braced list, GCC 12 at -O3 takes the bounds-checked lookups below
  // for reads past the list's backing array and stops the Windows build.
  std::vector<std::string> ids;
  for (const char* id : {"board", "clock", "pen"}) ids.emplace_back(id);
  // rowToSelect returns the index of the matching row. It falls back to row 0 when the key is
  // absent or empty, and gives -1 only for an empty list.
  EXPECT_EQ(rowToSelect(ids, std::string("pen")), 2);
  EXPECT_EQ(rowToSelect(ids, std::string("gone")), 0);
  EXPECT_EQ(rowToSelect(ids, std::string()), 0);
  EXPECT_EQ(rowToSelect(std::vector<std::string>{}, std::string("pen")), -1);
  const std::vector<ActionRef> pairs{{"pen", "clear"}, {"pen", "undo"}};
  EXPECT_EQ(rowToSelect(pairs, ActionRef{"pen", "undo"}), 1);
  // idAtRow is the reverse lookup. Rows outside the list, -1 or one past the end, give a
  // default-constructed value.
  EXPECT_EQ(idAtRow(ids, 1), "clock");
  EXPECT_EQ(idAtRow(ids, -1), "");
  EXPECT_EQ(idAtRow(ids, 3), "");
  EXPECT_EQ(idAtRow(pairs, 2), ActionRef{});
}

TEST(SettingsPages, OnlyThePageButtonsHaveCommands) {
  const std::pair<int, PageCommand> handled[] = {
      {2, PageCommand::UseTool},      {5, PageCommand::CopyAddress}, {10, PageCommand::RegisterKey},
      {11, PageCommand::RemoveKey},   {14, PageCommand::Ipad},       {21, PageCommand::Autostart},
      {24, PageCommand::SavePort},    {28, PageCommand::SaveLanPort}, {30, PageCommand::NewKey},
  };
  // Scanning from -1 to 33 checks that every index missing from the table, including those past
  // both ends, maps to PageCommand::None.
  for (int index = -1; index <= 33; ++index) {
    SCOPED_TRACE(index);
    PageCommand expected = PageCommand::None;
    for (const auto& [handledIndex, command] : handled) {
      if (handledIndex == index) expected = command;
    }
    EXPECT_EQ(pageCommand(index), expected);
  }
}

TEST(SettingsPages, EnterPressesTheButtonOfTheFocusedField) {
  const std::pair<int, int> rows[] = {
      {control::portEdit, control::portSave},       {control::lanPortEdit, control::lanPortSave},
      {control::keyBox, control::registerButton},   {control::dockEdit, control::copyButton},
      {control::removeButton, control::removeButton}, {control::newKeyButton, control::newKeyButton},
      {control::portSave, control::portSave},       {control::lanPortSave, control::lanPortSave},
      {control::copyButton, control::copyButton},   {control::registerButton, control::registerButton},
  };
  // The loop runs from -1 through kControlCount inclusive, so both out-of-range neighbours are
  // checked and must give -1.
  for (int index = -1; index <= kControlCount; ++index) {
    SCOPED_TRACE(index);
    int expected = -1;  // lists, check boxes, labels, the how-to box: Enter does nothing there
    for (const auto& [focused, button] : rows) {
      if (focused == index) expected = button;
    }
    EXPECT_EQ(defaultButtonFor(index), expected);
    // Whatever Enter presses is a button on the focused control's own page.
    if (expected >= 0) {
      EXPECT_EQ(kControls[static_cast<std::size_t>(expected)].kind, ControlKind::Button);
      EXPECT_EQ(kControls[static_cast<std::size_t>(expected)].page, kControls[static_cast<std::size_t>(index)].page);
    }
  }
}

}  // namespace
}  // namespace dorivo
