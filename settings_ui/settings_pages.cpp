#include "settings_ui/settings_pages.h"

#include "config/addresses.h"
#include "text/text.h"

namespace dorivo {

std::vector<ToolRow> toolRows(const State& state) {
  std::vector<ToolRow> rows;
  for (const auto& [id, tool] : state.tools) rows.push_back({id, toWide(tool.name), toWide(tool.version)});
  return rows;
}

ToolDetail toolDetail(const State& state, std::string_view startUrl, int port, const std::string& id) {
  ToolDetail detail;
  if (state.settings.port != port) detail.note = kAddressChangesText;
  const auto tool = state.tools.find(id);
  if (id.empty() || tool == state.tools.end()) return detail;
  detail.controlsEnabled = true;
  detail.checked = isToolEnabled(state, id);
  detail.dockAddress = toWide(dockUrl(startUrl, port, id, state));
  int number = 1;
  for (const std::string& step : tool->second.howto) {
    detail.howto += toWide(std::to_string(number++)) + u". " + toWide(step) + u"\r\n";
  }
  return detail;
}

std::u16string keyStatusText(const State& state, const ActionRef& ref) {
  if (!state.settings.keys.contains(ref)) return u"未登録";
  if (!isToolEnabled(state, ref.tool)) return u"道具が切";
  // Bound and switched on, yet not registered: the system refused the combination.
  return state.registered.contains(ref) ? u"登録済み" : u"ほかのアプリが使用中";
}

std::vector<KeyRow> keyRows(const State& state) {
  std::vector<KeyRow> rows;
  for (const auto& [id, tool] : state.tools) {
    for (const ToolAction& action : tool.actions) {
      KeyRow row;
      row.ref = {id, action.id};
      row.tool = toWide(tool.name);
      row.action = toWide(action.name);
      if (const auto bound = state.settings.keys.find(row.ref); bound != state.settings.keys.end()) {
        row.key = toWide(hotKeyLabel(bound->second));
      }
      row.status = keyStatusText(state, row.ref);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

KeyDetail keyDetail(const State& state, const ActionRef& selected) {
  KeyDetail detail;
  detail.boxEnabled = !selected.tool.empty();
  detail.removeEnabled = !selected.tool.empty() && state.settings.keys.contains(selected);
  return detail;
}

namespace {

// The hot key control's flag bits (HOTKEYF_*).
constexpr std::uint32_t kBoxShift = 0x01;
constexpr std::uint32_t kBoxControl = 0x02;
constexpr std::uint32_t kBoxAlt = 0x04;

}  // namespace

HotKey hotKeyFromBox(std::uint16_t boxValue) {
  const std::uint32_t flags = boxValue >> 8;
  HotKey hotKey;
  hotKey.vk = boxValue & 0xffu;
  if (flags & kBoxControl) hotKey.mods |= modControl;
  if (flags & kBoxAlt) hotKey.mods |= modAlt;
  if (flags & kBoxShift) hotKey.mods |= modShift;
  return hotKey;
}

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

std::optional<std::u16string_view> registrationRefusal(const HotKey& hotKey) {
  if ((hotKey.mods & (modControl | modAlt)) == 0) return kKeyNeedsModifierText;
  if (!isUsableHotKey(hotKey)) return kKeyUnusableText;
  return std::nullopt;
}

std::vector<IpadRow> ipadRows(const State& state) {
  std::vector<IpadRow> rows;
  for (const auto& [id, tool] : state.tools) {
    if (!tool.ipad.empty()) rows.push_back({id, toWide(tool.name)});
  }
  return rows;
}

std::u16string remainingText(int seconds) {
  const int minutes = seconds / 60;
  const int rest = seconds % 60;
  std::u16string text = u"残り " + toWide(std::to_string(minutes)) + u" 分 ";
  if (rest < 10) text += u"0";
  return text + toWide(std::to_string(rest)) + u" 秒";
}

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
      view.status = u"ドックの書く画面が開いていません";
    } else {
      view.status = u"iPad とつながっています";
    }
    view.remaining = remainingText(status.remainingSeconds);
  } else if (!ipadError.empty()) {
    view.status = ipadError;
  } else if (!status.message.empty()) {
    view.status = status.message;
  } else if (!hasRows) {
    view.status = u"iPad で使える道具がありません";
  }
  return view;
}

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

bool portFieldNeedsRewrite(const State* shown, const State& current, bool lan) {
  if (shown == nullptr) return true;
  return lan ? shown->settings.lanPort != current.settings.lanPort
             : shown->settings.port != current.settings.port;
}

std::u16string portText(int port) { return toWide(std::to_string(port)); }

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

}  // namespace dorivo
