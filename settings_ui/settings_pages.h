#pragma once
// What the four pages of the settings window show, computed from a State snapshot and the relay
// status, apart from the Win32 calls that put it on screen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/hotkey.h"
#include "config/state.h"
#include "config/tools.h"
#include "relay/relay_session.h"

namespace dorivo {

// Page sentences.
inline constexpr std::u16string_view kKeyNeedsModifierText = u"Ctrl か Alt を足してください";
inline constexpr std::u16string_view kKeyUnusableText = u"このキーは登録できません。別のキーを押してください。";
inline constexpr std::u16string_view kKeyRegisteredText = u"キーを登録しました。";
inline constexpr std::u16string_view kKeyRemovedText = u"キーを外しました。";
inline constexpr std::u16string_view kPortSavedText = u"保存しました。起動し直すと変わります";
inline constexpr std::u16string_view kAutoOpenText = u"アプリが止まっていても、起動すれば自動で開きます";
inline constexpr std::u16string_view kAddressChangesText =
    u"次の起動から住所が変わります。起動し直したら、コピーし直してください";
inline constexpr std::u16string_view kNewKeyQuestion =
    u"作り直すと、OBS のドックとブラウザソースに貼った住所が使えなくなります。作り直したら、"
    u"道具のページで住所をコピーし直して、OBS のドックとブラウザソースに貼り直してください。"
    u"作り直しますか？";
// The iPad page's two states that need the user to act, with what to do.
inline constexpr std::u16string_view kNoDockPageText =
    u"ドックの書く画面が開いていません。OBS で、この道具のドックを開いてください";
inline constexpr std::u16string_view kNoLanText = u"家の LAN が見つかりません";
inline constexpr std::u16string_view kNoLanHintText =
    u"。PC を家の Wi-Fi か LAN ケーブルにつないでから、もう一度入れてください";

// Row n of a list shows entry n of its ids; the row to select after a rebuild: the row of
// `remembered`, else row 0; -1 for a list without rows.
template <typename Id>
int rowToSelect(const std::vector<Id>& ids, const Id& remembered) {
  for (std::size_t row = 0; row < ids.size(); ++row) {
    if (ids[row] == remembered) return static_cast<int>(row);
  }
  return ids.empty() ? -1 : 0;
}

// The id at a selected row (-1: none), or the empty id when the row is outside the list.
template <typename Id>
Id idAtRow(const std::vector<Id>& ids, int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= ids.size()) return Id{};
  return ids[static_cast<std::size_t>(row)];
}

// Tools page.

struct ToolRow {
  std::string id;
  std::u16string name;
  std::u16string version;
  bool skipped = false;  // a folder the scan could not load: shown greyed
};
// Every tool of the catalogue, enabled or not, in order of id; then every folder the last scan
// skipped, named by its folder with "読み込めません" as its version, so that the user can still
// find it (and its reason) once the balloon is gone. Its row id is skippedRowId of the folder.
std::vector<ToolRow> toolRows(const State& state, const std::vector<SkippedTool>& skipped = {});
// "/" + folder: never a tool id, which has no "/".
std::string skippedRowId(std::string_view folder);
inline constexpr std::u16string_view kSkippedVersionText = u"読み込めません";

struct ToolDetail {
  bool controlsEnabled = false;  // useCheck and copyButton
  bool checked = false;          // useCheck
  std::u16string dockAddress;
  std::u16string howto;          // "1. A\r\n2. B\r\n"
  // autoOpenNote: kAutoOpenText, or kAddressChangesText while a saved port waits for the next
  // start (the address shown is the one of the running port until then).
  std::u16string_view note = kAutoOpenText;
};
// The detail of the selected tool; an empty id (or one not in the catalogue) gives the empty
// detail. A skipped folder's row shows its reason and what to do in the how-to box, with the
// check box and the copy button disabled.
ToolDetail toolDetail(const State& state, std::string_view startUrl, int port, const std::string& id,
                      const std::vector<SkippedTool>& skipped = {});

// Keys page.

struct KeyRow {
  ActionRef ref;
  std::u16string tool;
  std::u16string action;
  std::u16string key;     // the bound combination's label, empty when unbound
  std::u16string status;  // "未登録", "登録済み", "ほかのアプリが使用中" or "道具が切"
};
// One row per action, tools in order of id, actions in manifest order; with a non-empty
// `toolFilter`, only that tool's rows.
std::vector<KeyRow> keyRows(const State& state, const std::string& toolFilter = {});
// The choices of the keys page's tool filter: "すべての道具" (empty id) first, then every tool
// that has actions, in order of id.
struct KeyFilterChoice {
  std::string id;
  std::u16string name;
};
inline constexpr std::u16string_view kAllToolsText = u"すべての道具";
std::vector<KeyFilterChoice> keyFilterChoices(const State& state);
std::u16string keyStatusText(const State& state, const ActionRef& ref);

struct KeyDetail {
  bool boxEnabled = false;     // keyBox and registerButton: a row is selected
  bool removeEnabled = false;  // the selected action has a binding
};
KeyDetail keyDetail(const State& state, const ActionRef& selected);

// The sentence for a combination that another action already holds, naming its tool as well as
// the action ("ペン の 消す で使っています"): several tools have actions of the same name. Empty
// when no other action of the catalogue holds it.
std::u16string clashText(const State& state, const ActionRef& ref, const HotKey& hotKey);

// The hot key control's value (virtual key in the low byte, HOTKEYF_* flags in the high byte) as
// a HotKey; the extended-key flag is dropped and the Windows key never set.
HotKey hotKeyFromBox(std::uint16_t boxValue);
// The hot key control's value for a WM_HOTKEY lParam (modifiers in the low word, virtual key in
// the high word); none when the Windows key is among the modifiers.
std::optional<std::uint16_t> boxValueFromHotKeyMessage(std::uint32_t lParam);
// The sentence that stops a registration before it is tried, or none when the key may be bound.
std::optional<std::u16string_view> registrationRefusal(const HotKey& hotKey);

// iPad page.

struct IpadRow {
  std::string id;
  std::u16string name;
};
// The tools with an iPad page, in order of id.
std::vector<IpadRow> ipadRows(const State& state);

struct IpadView {
  bool active = false;          // a session runs: ipadCheck ticked, ipadList locked
  bool checkEnabled = false;    // there is a tool to choose
  bool detailsShown = false;    // the QR code, address, code and time show (and the timer runs)
  std::u16string url;
  std::u16string code;
  std::u16string status;
  std::u16string remaining;     // empty while no session runs
};
// `ipadError` is the last error of the check box; a running session makes it moot.
IpadView ipadView(const RelayStatus& status, std::u16string_view ipadError, bool hasRows,
                  bool pageShowing);
// "残り 2 分 05 秒".
std::u16string remainingText(int seconds);

// Others page.

// The number typed into a port field: all digits gives their value (the empty text 0), anything
// else 0, so that setPort answers with the range error.
std::uint32_t portFieldValue(std::u16string_view text);
// Whether refreshAll rewrites a port field: only when the saved value changed, so that text typed
// but not saved survives other refreshes. `shown` is null before the first refresh.
bool portFieldNeedsRewrite(const State* shown, const State& current, bool lan);
std::u16string portText(int port);

// Window.

// The page action of a control index; None for controls whose clicks do nothing.
enum class PageCommand { None, UseTool, CopyAddress, RegisterKey, RemoveKey, Ipad, Autostart,
                         SavePort, SaveLanPort, NewKey };
PageCommand pageCommand(int index);

// The button that Enter presses while the control `focused` has the keyboard focus, as a
// dialog's default button: a field's own button, a focused push button itself; -1 where Enter
// does nothing.
int defaultButtonFor(int focused);

}  // namespace dorivo
