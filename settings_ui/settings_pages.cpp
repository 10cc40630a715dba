/*
 * Turns a State snapshot, the list of skipped folders and the relay status into the rows, texts
 * and enable flags of the settings window's pages, with no Win32 calls. The window calls these
 * whenever it rebuilds or refreshes, then writes the results to its controls. Each row carries its
 * id, so the window can map a selected row back to a tool or an action. The hot key helpers
 * convert between the hot key control's packed value, a WM_HOTKEY lParam and HotKey modifier bits.
 * The last helpers parse port fields and map control indices to page commands and default buttons.
 */
#include "settings_ui/settings_pages.h"

#include "config/addresses.h"
#include "settings_ui/settings_layout.h"
#include "text/text.h"

namespace dorivo {

// The leading slash keeps these ids apart from tool ids, and the tool list's custom draw greys any
// row whose id starts with '/'. For example, folder "pen2" gives the id "/pen2".
std::string skippedRowId(std::string_view folder) { return "/" + std::string(folder); }

// Tools come first and skipped folders after them, so skipped rows always sit at the end of the
// list.
std::vector<ToolRow> toolRows(const State& state, const std::vector<SkippedTool>& skipped) {
  std::vector<ToolRow> rows;
  for (const auto& [id, tool] : state.tools) rows.push_back({id, toWide(tool.name), toWide(tool.version)});
  for (const SkippedTool& folder : skipped) {
    rows.push_back({skippedRowId(folder.folder), toWide(folder.folder), std::u16string(kSkippedVersionText), true});
  }
  return rows;
}

ToolDetail toolDetail(const State& state, std::string_view startUrl, int port, const std::string& id,
                      const std::vector<SkippedTool>& skipped) {
  ToolDetail detail;
  // The port passed in is the running one. It differs from the saved one when a port was saved but
  // the app was not restarted, so the note warns that the shown address will change.
  if (state.settings.port != port) detail.note = kAddressChangesText;
  // A skipped folder is matched before the catalogue lookup. Its detail returns with
  // controlsEnabled still false, so the check box and copy button stay disabled.
  for (const SkippedTool& folder : skipped) {
    if (id != skippedRowId(folder.folder)) continue;
    detail.howto = u"このフォルダーは道具として読み込めませんでした。\r\n理由: " + toWide(folder.reason) +
                   u"\r\ntools フォルダーの中を直すと、次の起動で読み込みます。\r\n";
    return detail;
  }
  const auto tool = state.tools.find(id);
  // Also covers no selection, because idAtRow gives the empty id for row -1.
  if (id.empty() || tool == state.tools.end()) return detail;
  detail.controlsEnabled = true;
  detail.checked = isToolEnabled(state, id);
  detail.dockAddress = toWide(dockUrl(startUrl, port, id, state));
  // Steps are numbered from 1. For example, howto {"Open", "Paste"} gives "1. Open\r\n2.
  // Paste\r\n"; a multi-line edit needs \r\n to break lines.
  int number = 1;
  for (const std::string& step : tool->second.howto) {
    detail.howto += toWide(std::to_string(number++)) + u". " + toWide(step) + u"\r\n";
  }
  return detail;
}

// The tests run in this order, so a missing binding wins over a disabled tool, and a disabled tool
// wins over the registration state.
std::u16string keyStatusText(const State& state, const ActionRef& ref) {
  if (!state.settings.keys.contains(ref)) return u"未登録";
  if (!isToolEnabled(state, ref.tool)) return u"道具が切";
  // Bound and switched on, yet not registered: the system refused the combination.
  return state.registered.contains(ref) ? u"登録済み" : u"ほかのアプリが使用中";
}

// The first choice has the empty id, which keyRows treats as no filter. Tools without actions are
// left out because choosing them would show an empty list.
std::vector<KeyFilterChoice> keyFilterChoices(const State& state) {
  std::vector<KeyFilterChoice> choices{{"", std::u16string(kAllToolsText)}};
  for (const auto& [id, tool] : state.tools) {
    if (!tool.actions.empty()) choices.push_back({id, toWide(tool.name)});
  }
  return choices;
}

// An empty toolFilter keeps every tool; a filter id that is not in the catalogue yields no rows.
std::vector<KeyRow> keyRows(const State& state, const std::string& toolFilter) {
  std::vector<KeyRow> rows;
  for (const auto& [id, tool] : state.tools) {
    if (!toolFilter.empty() && id != toolFilter) continue;
    for (const ToolAction& action : tool.actions) {
      KeyRow row;
      row.ref = {id, action.id};
      row.tool = toWide(tool.name);
      row.action = toWide(action.name);
      // An unbound action keeps an empty key text.
      if (const auto bound = state.settings.keys.find(row.ref); bound != state.settings.keys.end()) {
        row.key = toWide(hotKeyLabel(bound->second));
      }
      row.status = keyStatusText(state, row.ref);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// Both flags need a selected row, which means a non-empty tool. Removal also needs an existing
// binding for exactly this ref.
KeyDetail keyDetail(const State& state, const ActionRef& selected) {
  KeyDetail detail;
  detail.boxEnabled = !selected.tool.empty();
  detail.removeEnabled = !selected.tool.empty() && state.settings.keys.contains(selected);
  return detail;
}

// The action itself is skipped, so binding the same key to the same action again is no clash.
// Bindings whose tool or action has left the catalogue are passed over and the search goes on. The
// first match in the iteration order of the bindings is named.
std::u16string clashText(const State& state, const ActionRef& ref, const HotKey& hotKey) {
  for (const auto& [other, bound] : state.settings.keys) {
    if (other == ref || bound != hotKey) continue;
    const auto tool = state.tools.find(other.tool);
    if (tool == state.tools.end()) continue;
    if (const ToolAction* action = findAction(tool->second, other.action)) {
      return toWide(tool->second.name) + u" の " + toWide(action->name) + u" で使っています";
    }
  }
  return {};
}

namespace {

// The hot key control's flag bits (HOTKEYF_*).
constexpr std::uint32_t kBoxShift = 0x01;
constexpr std::uint32_t kBoxControl = 0x02;
constexpr std::uint32_t kBoxAlt = 0x04;

}  // namespace

// The low byte is the virtual key and the high byte holds the control's flags. For example, 0x0641
// gives vk 0x41 with Control and Alt (flags 0x06). Any other flag bit is ignored.
HotKey hotKeyFromBox(std::uint16_t boxValue) {
  const std::uint32_t flags = boxValue >> 8;
  HotKey hotKey;
  hotKey.vk = boxValue & 0xffu;
  if (flags & kBoxControl) hotKey.mods |= modControl;
  if (flags & kBoxAlt) hotKey.mods |= modAlt;
  if (flags & kBoxShift) hotKey.mods |= modShift;
  return hotKey;
}

// The low word holds the modifier bits and the high word the virtual key, of which only the low
// byte is kept. This is the inverse of hotKeyFromBox: Control+Shift with vk 0x41 gives flags 0x03,
// so the result is 0x0341.
std::optional<std::uint16_t> boxValueFromHotKeyMessage(std::uint32_t lParam) {
  const std::uint32_t mods = lParam & 0xffffu;
  if (mods & modWin) return std::nullopt;
  std::uint32_t flags = 0;
  if (mods & modShift) flags |= kBoxShift;
  if (mods & modControl) flags |= kBoxControl;
  if (mods & modAlt) flags |= kBoxAlt;
  const std::uint32_t vk = (lParam >> 16) & 0xffu;
  return static_cast<std::uint16_t>(flags << 8 | vk);
}

// Shift alone is not enough, so a key without Control or Alt is refused before isUsableHotKey is
// asked.
std::optional<std::u16string_view> registrationRefusal(const HotKey& hotKey) {
  if ((hotKey.mods & (modControl | modAlt)) == 0) return kKeyNeedsModifierText;
  if (!isUsableHotKey(hotKey)) return kKeyUnusableText;
  return std::nullopt;
}

// Only tools with a non-empty ipad entry appear, and row n of the window's iPad list follows this
// order.
std::vector<IpadRow> ipadRows(const State& state) {
  std::vector<IpadRow> rows;
  for (const auto& [id, tool] : state.tools) {
    if (!tool.ipad.empty()) rows.push_back({id, toWide(tool.name)});
  }
  return rows;
}

// Seconds are padded to two digits but minutes are not: 125 gives 2 minutes and "05" seconds.
std::u16string remainingText(int seconds) {
  const int minutes = seconds / 60;
  const int rest = seconds % 60;
  std::u16string text = u"残り " + toWide(std::to_string(minutes)) + u" 分 ";
  if (rest < 10) text += u"0";
  return text + toWide(std::to_string(rest)) + u" 秒";
}

// The status text is chosen by precedence. A running session (non-empty url) overrides any stored
// error, then comes the error, then the relay's own message, then the no-tools hint. Otherwise the
// status stays empty, and remaining is filled only while a session runs.
IpadView ipadView(const RelayStatus& status, std::u16string_view ipadError, bool hasRows,
                  bool pageShowing) {
  IpadView view;
  view.active = !status.url.empty();
  view.checkEnabled = hasRows;
  view.detailsShown = view.active && pageShowing;
  view.url = toWide(status.url);
  view.code = toWide(status.code);
  if (view.active) {
    if (!status.ipadConnected) {
      view.status = u"iPad を待っています";
    } else if (!status.dockConnected) {
      view.status = kNoDockPageText;
    } else {
      view.status = u"iPad とつながっています";
    }
    view.remaining = remainingText(status.remainingSeconds);
  } else if (!ipadError.empty()) {
    view.status = ipadError;
    // The no-LAN error is recognised by comparing its text, and gets its hint appended.
    if (ipadError == kNoLanText) view.status += kNoLanHintText;
  } else if (!status.message.empty()) {
    view.status = status.message;
  } else if (!hasRows) {
    view.status = u"iPad で使える道具がありません";
  }
  return view;
}

// "8080" gives 8080, while "80a" and the empty text give 0. A seventh digit returns 0, because the
// value already exceeds 100000 when that digit is reached.
std::uint32_t portFieldValue(std::u16string_view text) {
  std::uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    // The field holds at most five characters; longer pasted text cannot overflow either.
    if (value > 100000) return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - u'0');
  }
  return value;
}

// With no shown state (the first refresh) the field is always written. After that it is written
// only when the saved port of that field changed.
bool portFieldNeedsRewrite(const State* shown, const State& current, bool lan) {
  if (shown == nullptr) return true;
  return lan ? shown->settings.lanPort != current.settings.lanPort
             : shown->settings.port != current.settings.port;
}

std::u16string portText(int port) { return toWide(std::to_string(port)); }

// Every index not listed here gives None, and onCommand then returns at once.
PageCommand pageCommand(int index) {
  switch (index) {
    case 2: return PageCommand::UseTool;
    case 5: return PageCommand::CopyAddress;
    case 10: return PageCommand::RegisterKey;
    case 11: return PageCommand::RemoveKey;
    case 14: return PageCommand::Ipad;
    case 21: return PageCommand::Autostart;
    case 24: return PageCommand::SavePort;
    case 28: return PageCommand::SaveLanPort;
    case 30: return PageCommand::NewKey;
    default: return PageCommand::None;
  }
}

// A field maps to its own button and a focused push button is its own default. Anything else gives
// -1, which the DM_GETDEFID handler turns into no default.
int defaultButtonFor(int focused) {
  switch (focused) {
    case control::dockEdit: return control::copyButton;
    case control::keyBox: return control::registerButton;
    case control::portEdit: return control::portSave;
    case control::lanPortEdit: return control::lanPortSave;
    case control::copyButton:
    case control::registerButton:
    case control::removeButton:
    case control::portSave:
    case control::lanPortSave:
    case control::newKeyButton:
      return focused;
    default: return -1;
  }
}

}  // namespace dorivo
