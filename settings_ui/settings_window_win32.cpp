/*
 * Builds and runs the settings window on Win32. openSettingsWindow registers the class and passes
 * a heap SettingsWindow through CreateWindowEx; WM_NCCREATE stores that pointer in GWLP_USERDATA,
 * and every later message goes through settingsWindowProc to onMessage. WM_CREATE makes every
 * child control from kControls, fills them through refreshAll and shows the current tab; the
 * settings_pages helpers decide the contents and this file writes them to the controls. Clicks
 * arrive as WM_COMMAND, go through pageCommand to Hub calls, and end with refreshAll. The object
 * deletes itself at WM_NCDESTROY, or afterwards when a click handler is still on the stack.
 */
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <array>
#include <exception>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "config/autostart.h"
#include "hub/hotkey_table.h"
#include "hub/hub.h"
#include "relay/relay_session.h"
#include "hub/settings_changes.h"
#include "platform/win32/unique_win32.h"
#include "platform/win32/wide.h"
#include "qr/qr_code.h"
#include "relay/relay_start.h"
#include "settings_ui/settings_layout.h"
#include "settings_ui/settings_messages.h"
#include "settings_ui/settings_pages.h"
#include "settings_ui/settings_window.h"
#include "settings_ui/window_place.h"
#include "text/display_text.h"
#include "text/text.h"

namespace dorivo {
namespace {

using platform::UniqueGdiObject;
using platform::wide;

// Id of the once-a-second iPad page update timer, which runs only while the session details are
// shown.
constexpr UINT_PTR kIpadTimer = 1;
constexpr UINT kIpadTimerMs = 1000;
constexpr UINT_PTR kTabSubclassId = 1;
constexpr UINT_PTR kHowtoSubclassId = 2;
constexpr WORD kIconResource = 1;

// The window class and styles of each kind of control.
struct KindStyle {
  const wchar_t* className;
  DWORD style;
  DWORD exStyle;
};

// createControls adds WS_CHILD to each of these styles. The final return covers a kind value
// outside the enum.
KindStyle styleOf(ControlKind kind) {
  switch (kind) {
    case ControlKind::Tabs:
      return {WC_TABCONTROLW, WS_VISIBLE | WS_CLIPSIBLINGS | WS_TABSTOP, 0};
    case ControlKind::List:
      return {WC_LISTVIEWW, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | WS_TABSTOP,
              WS_EX_CLIENTEDGE};
    case ControlKind::CheckBox:
      return {WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP, 0};
    case ControlKind::Button:
      return {WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, 0};
    case ControlKind::Label:
      return {WC_STATICW, SS_LEFT, 0};
    case ControlKind::ReadOnlyEdit:
      return {WC_EDITW, ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
    case ControlKind::HowtoEdit:
      return {WC_EDITW, ES_MULTILINE | ES_READONLY | WS_VSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
    case ControlKind::NumberEdit:
      return {WC_EDITW, ES_NUMBER | WS_TABSTOP, WS_EX_CLIENTEDGE};
    case ControlKind::HotKeyBox:
      return {HOTKEY_CLASSW, WS_TABSTOP, WS_EX_CLIENTEDGE};
    case ControlKind::QrView:
      return {WC_STATICW, SS_OWNERDRAW, 0};
    case ControlKind::ChoiceBox:
      return {WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0};
  }
  return {WC_STATICW, 0, 0};
}

// The buffer has one extra slot for the terminator. It is trimmed to what GetWindowTextW actually
// copied, so a text that shrank between the two calls leaves no trailing zeros.
std::u16string windowText(HWND window) {
  const int length = ::GetWindowTextLengthW(window);
  if (length <= 0) return {};
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const int got = ::GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

// Writes the text only when it differs, so that a once-a-second update does not flicker.
void setTextIfChanged(HWND window, const std::u16string& text) {
  if (windowText(window) != text) ::SetWindowTextW(window, wide(text));
}

void setChecked(HWND box, bool checked) {
  ::SendMessageW(box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool isChecked(HWND box) { return ::SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// In these single-selection lists this is the selected row, or -1 when none is selected.
int selectedRow(HWND list) { return ListView_GetNextItem(list, -1, LVNI_SELECTED); }

// A negative row, such as rowToSelect's -1 for an empty list, does nothing. Setting the focused
// state too puts the keyboard cursor on the row.
void selectRow(HWND list, int row) {
  if (row < 0) return;
  const UINT bits = LVIS_SELECTED | LVIS_FOCUSED;
  ListView_SetItemState(list, row, bits, bits);
  ListView_EnsureVisible(list, row, FALSE);
}

// Column 0 is the item's own text and the others are subitems set after the insert; a failed
// insert skips them. The columns vector must not be empty, because front() is read.
void appendRow(HWND list, const std::vector<std::u16string>& columns) {
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  item.iItem = ListView_GetItemCount(list);
  item.pszText = const_cast<wchar_t*>(wide(columns.front()));
  const int row = ListView_InsertItem(list, &item);
  if (row < 0) return;
  for (std::size_t column = 1; column < columns.size(); ++column) {
    ListView_SetItemText(list, row, static_cast<int>(column), const_cast<wchar_t*>(wide(columns[column])));
  }
}

// Columns get only their text here; layoutControls and sizeKeyColumns set their widths later.
void insertColumns(HWND list, std::initializer_list<std::u16string_view> names) {
  int index = 0;
  for (std::u16string_view name : names) {
    std::u16string text(name);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT;
    column.pszText = const_cast<wchar_t*>(wide(text));
    ListView_InsertColumn(list, index++, &column);
  }
}

LRESULT CALLBACK settingsWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// EnumDisplayMonitors callback that appends each monitor's work area as x, y, width and height. A
// monitor whose info cannot be read is skipped, and returning TRUE keeps the enumeration going.
BOOL CALLBACK addWorkArea(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (::GetMonitorInfoW(monitor, &info)) {
    const RECT& area = info.rcWork;
    reinterpret_cast<std::vector<Rect>*>(list)->push_back(
        {area.left, area.top, area.right - area.left, area.bottom - area.top});
  }
  return TRUE;
}

// Used when opening to keep a saved position on a monitor that is still there.
std::vector<Rect> workAreas() {
  std::vector<Rect> areas;
  ::EnumDisplayMonitors(nullptr, nullptr, addWorkArea, reinterpret_cast<LPARAM>(&areas));
  return areas;
}

// A programmatic TCM_SETCURSEL sends no TCN_SELCHANGE; the pages follow the tab all the same.
LRESULT CALLBACK tabSubclassProc(HWND tabs, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                 DWORD_PTR) {
  // The subclass removes itself on WM_NCDESTROY, before the default handling runs.
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(tabs, tabSubclassProc, id);
  const LRESULT result = ::DefSubclassProc(tabs, message, wParam, lParam);
  // TCM_SETCURSEL returns the previous selection, so a result that differs from the current one
  // means the tab really changed. The parent then gets a made-up TCN_SELCHANGE and runs showTab;
  // selecting the same tab again sends nothing.
  if (message == TCM_SETCURSEL && result != TabCtrl_GetCurSel(tabs)) {
    NMHDR header{};
    header.hwndFrom = tabs;
    header.idFrom = static_cast<UINT_PTR>(::GetDlgCtrlID(tabs));
    header.code = TCN_SELCHANGE;
    ::SendMessageW(::GetParent(tabs), WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
  }
  return result;
}

// A multi-line edit asks the dialog handling for every key, Tab and Esc included, so the focus
// could never leave it by keyboard; the how-to box is read-only and needs none of them.
LRESULT CALLBACK howtoSubclassProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                   DWORD_PTR) {
  if (message == WM_NCDESTROY) ::RemoveWindowSubclass(edit, howtoSubclassProc, id);
  const LRESULT result = ::DefSubclassProc(edit, message, wParam, lParam);
  // Without these bits Tab and Esc go back to the dialog handling, so Tab leaves the box and Esc
  // closes the window.
  if (message == WM_GETDLGCODE) return result & ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB);
  return result;
}

// State and handlers of the one settings window. Its lifetime is tied to the window through
// created_, handling_ and destroyed_, and traySlot_ is the caller's handle slot, emptied when the
// window goes.
class SettingsWindow {
 public:
  SettingsWindow(void*& slot, Hub& hub, CopyDockAddress copy)
      : traySlot_(slot), hub_(hub), copyCallback_(std::move(copy)) {}
  SettingsWindow(const SettingsWindow&) = delete;
  SettingsWindow& operator=(const SettingsWindow&) = delete;

  // Set only after CreateWindowEx succeeds. Until then the caller's unique_ptr owns the object, so
  // WM_NCDESTROY from a failed creation must not delete it.
  void markCreated() { created_ = true; }
  LRESULT onMessage(UINT message, WPARAM wParam, LPARAM lParam);
  // Runs at WM_NCCREATE, before WM_CREATE, so dpi_ is right when the controls and fonts are made.
  // A DPI of 0 falls back to kBaseDpi.
  void attach(HWND window) {
    window_ = window;
    dpi_ = static_cast<int>(::GetDpiForWindow(window));
    if (dpi_ <= 0) dpi_ = kBaseDpi;
  }
  void showError(const std::string& message) {
    ::MessageBoxW(window_, wide(displayText(message)), wide(displayText(hub_.appName)), MB_ICONERROR | MB_OK);
  }

 private:
  // Indexed in kControls order, the same index that createControls adds to kFirstControlId for
  // each control's id.
  HWND at(int index) const { return controls_[static_cast<std::size_t>(index)]; }
  // Scales a length given at kBaseDpi to the window's current DPI.
  int s(int value) const { return scale(value, dpi_); }
  int visibleTab() const { return TabCtrl_GetCurSel(at(control::tabs)); }

  void createControls();
  void applyFonts();
  void layoutControls();
  void showTab();
  void refreshAll();
  // Rebuilds the three lists from `state`, keeping their selections.
  void rebuildLists(const std::shared_ptr<const State>& state);
  // The keys list and its filter's choices from `state`, selecting `pair` again when shown.
  void fillKeyList(const State& state, const ActionRef& pair);
  void onKeyFilterChanged();
  // Each column of the keys list as wide as its texts, within the page.
  void sizeKeyColumns();
  void onCommand(int index);
  LRESULT onNotify(const NMHDR& header);
  LRESULT onSettingsHotKey(LPARAM lParam);
  void onNcDestroy();
  // Keeps where the window is for the next opening (window.json beside settings.json).
  void savePlace();
  void drawQr(const DRAWITEMSTRUCT& item);

  std::string selectedToolId() const { return idAtRow(toolRowIds_, selectedRow(at(control::toolList))); }
  std::string selectedIpadId() const { return idAtRow(ipadRowIds_, selectedRow(at(control::ipadList))); }
  ActionRef selectedPair() const { return idAtRow(keyRowPairs_, selectedRow(at(control::keyList))); }

  void showToolDetail();
  void showKeyDetail(bool clear);
  void updateIpadPage();
  void runPageCommand(PageCommand command);
  void registerKey();
  void removeKey();
  void clickIpadCheck();
  void savePort(bool lan);
  void askNewKey();

  void*& traySlot_;
  Hub& hub_;
  CopyDockAddress copyCallback_;
  HWND window_ = nullptr;
  std::array<HWND, kControlCount> controls_{};
  // refreshAll compares this pointer, so any new snapshot object causes a rebuild, even one with
  // equal contents.
  std::shared_ptr<const State> shownState_;
  // In each of these three vectors, entry n is the id behind row n of its list; they are rebuilt
  // together with the lists.
  std::vector<std::string> toolRowIds_;
  std::vector<std::string> ipadRowIds_;
  std::vector<ActionRef> keyRowPairs_;
  std::vector<KeyRow> keyRows_;          // the rows the keys list shows, for their widths
  std::vector<std::string> filterIds_;   // entry n: the tool id of the filter's choice n
  std::string keyFilter_;                // the tool the keys list shows, empty for all
  UniqueGdiObject uiFont_;
  UniqueGdiObject codeFont_;
  int dpi_ = kBaseDpi;
  bool created_ = false;
  // A click handler may show a modal box, and a window can be destroyed inside its message loop
  // (WM_CLOSE sent by another program): the object then outlives its window until the handler
  // has unwound, and the handler does nothing more with it.
  int handling_ = 0;
  bool destroyed_ = false;
  // Layout calls made before all controls exist, such as a WM_SIZE during creation, return early
  // while this is false.
  bool controlsMade_ = false;
  // True while lists are rebuilt, so onNotify ignores the selection changes that the rebuild
  // itself causes.
  bool updating_ = false;
  // Follows SetTimer's result, so a failed start is retried on the next update.
  bool timerOn_ = false;
  // The last failure of the iPad check box. It stays shown until a session starts or the box is
  // clicked again.
  std::u16string ipadError_;
  // The URL the current QR code was made from; a change re-encodes it and repaints.
  std::string shownUrl_;
  QrCode qr_;
};

// Creates every control at size zero and leaves placing them to layoutControls. Each control's id
// is kFirstControlId plus its index, which WM_COMMAND and GetDlgItem rely on to map back.
void SettingsWindow::createControls() {
  const auto instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(window_, GWLP_HINSTANCE));
  for (int index = 0; index < kControlCount; ++index) {
    const ControlSpec& spec = kControls[static_cast<std::size_t>(index)];
    const KindStyle kind = styleOf(spec.kind);
    std::u16string text(spec.text);
    // The version label's text is built at run time rather than taken from its spec.
    if (index == control::versionLabel) text = versionText(hub_.appName, hub_.appVersion);
    HWND child = ::CreateWindowExW(kind.exStyle, kind.className, wide(text), WS_CHILD | kind.style, 0, 0, 0, 0,
                                   window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + index)),
                                   instance, nullptr);
    // The throw makes WM_CREATE return -1, so CreateWindowEx fails and openSettingsWindow throws.
    if (child == nullptr) throw std::runtime_error("設定の部品を作れません");
    controls_[static_cast<std::size_t>(index)] = child;
  }

  // The filter sits above the keys list, so Tab reaches it first: the dialog handling walks the
  // controls in z-order, which is creation order unless moved.
  ::SetWindowPos(at(control::keyFilterLabel), at(control::keyList - 1), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ::SetWindowPos(at(control::keyFilter), at(control::keyFilterLabel), 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

  for (std::size_t tab = 0; tab < kTabTexts.size(); ++tab) {
    std::u16string text(kTabTexts[tab]);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(wide(text));
    TabCtrl_InsertItem(at(control::tabs), static_cast<int>(tab), &item);
  }
  TabCtrl_SetCurSel(at(control::tabs), 0);

  for (int list : {control::toolList, control::keyList, control::ipadList}) {
    // A cell cut short (a long action name) shows its whole text as a tooltip.
    ListView_SetExtendedListViewStyle(at(list), LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
  }
  // Only the header texts are set here; the column widths come later from layout.
  insertColumns(at(control::toolList), {u"道具", u"版"});
  insertColumns(at(control::keyList), {u"道具", u"動き", u"キー", u"状態"});
  insertColumns(at(control::ipadList), {u"道具"});

  // Each port field accepts at most kPortDigits characters.
  for (int edit : {control::portEdit, control::lanPortEdit}) {
    ::SendMessageW(at(edit), EM_LIMITTEXT, kPortDigits, 0);
  }

  // Set before refreshAll and showTab, because their layout calls return early while it is false.
  controlsMade_ = true;
  applyFonts();
  refreshAll();
  showTab();

  // Installed last: the earlier TabCtrl_SetCurSel ran without the subclass, and showTab was called
  // directly instead.
  if (!::SetWindowSubclass(at(control::tabs), tabSubclassProc, kTabSubclassId, 0)) {
    throw std::runtime_error("タブを用意できません");
  }
  if (!::SetWindowSubclass(at(control::howtoEdit), howtoSubclassProc, kHowtoSubclassId, 0)) {
    throw std::runtime_error("設定の部品を作れません");
  }
}

// Uses the system message font for the window's DPI. Failing that, it takes the system-DPI font
// scaled with MulDiv (height -12 at 96 system DPI becomes -18 at 144), and failing both a Segoe UI
// of s(12). The code font is the same face at s(30).
void SettingsWindow::applyFonts() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  LOGFONTW description{};
  if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0,
                                   static_cast<UINT>(dpi_))) {
    description = metrics.lfMessageFont;
  } else if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
    description = metrics.lfMessageFont;
    description.lfHeight = ::MulDiv(description.lfHeight, dpi_, static_cast<int>(::GetDpiForSystem()));
  } else {
    description = LOGFONTW{};
    description.lfHeight = -s(12);
    std::u16string face = u"Segoe UI";
    // The record is zeroed, so the name ends there by itself.
    std::copy(face.begin(), face.end(), reinterpret_cast<char16_t*>(description.lfFaceName));
  }
  UniqueGdiObject uiFont(::CreateFontIndirectW(&description));
  description.lfHeight = -s(30);
  UniqueGdiObject codeFont(::CreateFontIndirectW(&description));

  // If the UI font could not be made, the stock GUI font is used; a failed code font is simply not
  // set.
  HGDIOBJ shown = uiFont ? uiFont.get() : ::GetStockObject(DEFAULT_GUI_FONT);
  for (HWND child : controls_) ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(shown), TRUE);
  if (codeFont) ::SendMessageW(at(control::ipadCode), WM_SETFONT, reinterpret_cast<WPARAM>(codeFont.get()), TRUE);

  // The controls use the new fonts from here on; the old ones may go.
  uiFont_ = std::move(uiFont);
  codeFont_ = std::move(codeFont);
}

// The tab control's rectangle comes first, then its display area from TabCtrl_AdjustRect, and from
// that area every other control's rectangle.
void SettingsWindow::layoutControls() {
  if (!controlsMade_) return;
  RECT client{};
  ::GetClientRect(window_, &client);
  const Size size{client.right - client.left, client.bottom - client.top};
  const Rect tabs = tabsRect(size, dpi_);
  RECT display{0, 0, tabs.width, tabs.height};
  TabCtrl_AdjustRect(at(control::tabs), FALSE, &display);
  const TabDisplay tabDisplay{display.left, display.top, display.right, display.bottom};
  const auto rects = controlRects(size, tabDisplay, dpi_);

  ::SetWindowPos(at(control::tabs), HWND_BOTTOM, tabs.x, tabs.y, tabs.width, tabs.height, SWP_NOACTIVATE);
  for (int index = 1; index < kControlCount; ++index) {
    const Rect& rect = rects[static_cast<std::size_t>(index)];
    // A drop-down list's height is that of its box and the list it opens.
    const int height = index == control::keyFilter ? rect.height + s(240) : rect.height;
    ::SetWindowPos(at(index), nullptr, rect.x, rect.y, rect.width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  // Tool and iPad columns get fixed widths from the page width, while the keys list is sized by
  // its content.
  const ColumnWidths widths = columnWidths(pageArea(tabDisplay, dpi_).width, dpi_);
  for (std::size_t column = 0; column < widths.tools.size(); ++column) {
    ListView_SetColumnWidth(at(control::toolList), static_cast<int>(column), widths.tools[column]);
  }
  ListView_SetColumnWidth(at(control::ipadList), 0, widths.ipad[0]);
  sizeKeyColumns();
}

// Repeats layoutControls's page-width computation because fillKeyList also calls it when only the
// rows changed.
void SettingsWindow::sizeKeyColumns() {
  if (!controlsMade_) return;
  const HWND list = at(control::keyList);
  RECT client{};
  ::GetClientRect(window_, &client);
  const Rect tabs = tabsRect({client.right - client.left, client.bottom - client.top}, dpi_);
  RECT display{0, 0, tabs.width, tabs.height};
  TabCtrl_AdjustRect(at(control::tabs), FALSE, &display);
  const int pageWidth = pageArea({display.left, display.top, display.right, display.bottom}, dpi_).width;
  // The list's own padding around a cell's text.
  const int padding = s(16);
  auto textWidth = [&](const std::u16string& text) {
    return static_cast<int>(ListView_GetStringWidth(list, const_cast<wchar_t*>(wide(text)))) + padding;
  };
  std::vector<int> wanted;
  // Each column starts at its header's width and grows to its widest cell. fitColumns then fits
  // the widths into the room keyColumnsRoom allows.
  for (std::u16string_view header : {u"道具", u"動き", u"キー", u"状態"}) wanted.push_back(textWidth(std::u16string(header)));
  for (const KeyRow& row : keyRows_) {
    const std::u16string* texts[] = {&row.tool, &row.action, &row.key, &row.status};
    for (std::size_t column = 0; column < 4; ++column) wanted[column] = std::max(wanted[column], textWidth(*texts[column]));
  }
  const std::vector<int> widths = fitColumns(wanted, keyColumnsRoom(pageWidth, dpi_), 1);
  for (std::size_t column = 0; column < widths.size(); ++column) {
    ListView_SetColumnWidth(list, static_cast<int>(column), widths[column]);
  }
}

// Shows only the controls whose spec names the current page, with SW_SHOWNA so that nothing is
// activated. It publishes the tab index in hub_.settingsTab, then updates the iPad page, whose
// timer depends on page 2 being visible, and redoes the layout.
void SettingsWindow::showTab() {
  const int tab = visibleTab();
  if (tab < 0 || tab >= kTabCount) return;
  for (int index = 1; index < kControlCount; ++index) {
    ::ShowWindow(at(index), kControls[static_cast<std::size_t>(index)].page == tab ? SW_SHOWNA : SW_HIDE);
  }
  hub_.settingsTab.exchange(tab);
  updateIpadPage();
  layoutControls();
}

void SettingsWindow::refreshAll() {
  bool autostart = false;
  try {
    // The Run key is read on every refresh, since it can change outside this window.
    autostart = isAutostartOn(hub_.runKey, hub_.runValue);
  } catch (const std::exception&) {
    // An unreadable Run key shows as off; the user can tick the box to try writing it.
  }
  setChecked(at(control::autostartCheck), autostart);

  std::shared_ptr<const State> state = currentState(hub_);
  // A new snapshot rebuilds the lists and both detail areas. showKeyDetail(false) keeps a
  // combination the user has typed but not yet registered.
  if (state != shownState_) {
    rebuildLists(state);
    showToolDetail();
    showKeyDetail(false);
  }
  updateIpadPage();
}

// Selections are read by id before the lists are cleared and restored by id afterwards, so a row
// stays selected when others are added or removed. An id that has gone falls back to row 0.
void SettingsWindow::rebuildLists(const std::shared_ptr<const State>& state) {
  // Cleared on every way out, so a rebuild that throws cannot leave the tabs and lists deaf;
  // the snapshot counts as shown only once its rows are all in, so the next refresh retries.
  struct Updating {
    bool& flag;
    explicit Updating(bool& f) : flag(f) { flag = true; }
    ~Updating() { flag = false; }
  } updating(updating_);
  const std::string toolId = selectedToolId();
  const std::string ipadId = selectedIpadId();
  const ActionRef pair = selectedPair();

  // Compared with the previous snapshot, which is replaced only at the end.
  if (portFieldNeedsRewrite(shownState_.get(), *state, false)) {
    ::SetWindowTextW(at(control::portEdit), wide(portText(state->settings.port)));
  }
  if (portFieldNeedsRewrite(shownState_.get(), *state, true)) {
    ::SetWindowTextW(at(control::lanPortEdit), wide(portText(state->settings.lanPort)));
  }

  toolRowIds_.clear();
  ipadRowIds_.clear();
  keyRowPairs_.clear();
  for (int list : {control::toolList, control::ipadList}) ListView_DeleteAllItems(at(list));
  for (const ToolRow& row : toolRows(*state, hub_.skippedTools)) {
    appendRow(at(control::toolList), {row.name, row.version});
    toolRowIds_.push_back(row.id);
  }
  for (const IpadRow& row : ipadRows(*state)) {
    appendRow(at(control::ipadList), {row.name});
    ipadRowIds_.push_back(row.id);
  }

  selectRow(at(control::toolList), rowToSelect(toolRowIds_, toolId));
  selectRow(at(control::ipadList), rowToSelect(ipadRowIds_, ipadId));
  fillKeyList(*state, pair);
  shownState_ = state;
}

// The filter combo is rebuilt first because keyRows needs the filter id. The remembered keyFilter_
// finds its choice by id; when that tool is gone, chosen stays 0, the first choice with the empty
// id. filterIds_ always holds that entry, so index chosen is valid.
void SettingsWindow::fillKeyList(const State& state, const ActionRef& pair) {
  const HWND filter = at(control::keyFilter);
  const std::vector<KeyFilterChoice> choices = keyFilterChoices(state);
  ::SendMessageW(filter, CB_RESETCONTENT, 0, 0);
  filterIds_.clear();
  int chosen = 0;
  for (const KeyFilterChoice& choice : choices) {
    if (choice.id == keyFilter_) chosen = static_cast<int>(filterIds_.size());
    ::SendMessageW(filter, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(choice.name)));
    filterIds_.push_back(choice.id);
  }
  // A tool that went away takes its filter with it.
  keyFilter_ = filterIds_[static_cast<std::size_t>(chosen)];
  ::SendMessageW(filter, CB_SETCURSEL, static_cast<WPARAM>(chosen), 0);

  keyRowPairs_.clear();
  ListView_DeleteAllItems(at(control::keyList));
  keyRows_ = keyRows(state, keyFilter_);
  for (const KeyRow& row : keyRows_) {
    appendRow(at(control::keyList), {row.tool, row.action, row.key, row.status});
    keyRowPairs_.push_back(row.ref);
  }
  selectRow(at(control::keyList), rowToSelect(keyRowPairs_, pair));
  sizeKeyColumns();
}

// Ignored before the first snapshot is shown. The list is refilled from the shown snapshot rather
// than a fresh one.
void SettingsWindow::onKeyFilterChanged() {
  if (!shownState_) return;
  const LRESULT chosen = ::SendMessageW(at(control::keyFilter), CB_GETCURSEL, 0, 0);
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= filterIds_.size()) return;
  keyFilter_ = filterIds_[static_cast<std::size_t>(chosen)];
  {
    // Mutes the LVN_ITEMCHANGED notifications of the refill, so the key detail is updated once
    // below instead of once per row.
    struct Updating {
      bool& flag;
      explicit Updating(bool& f) : flag(f) { flag = true; }
      ~Updating() { flag = false; }
    } updating(updating_);
    fillKeyList(*shownState_, selectedPair());
  }
  // The key box is cleared because the selected row may now be a different action.
  showKeyDetail(true);
}

// Reads the current selection each time. hub_.port is the running port, which toolDetail compares
// with the saved one.
void SettingsWindow::showToolDetail() {
  if (!shownState_) return;
  const ToolDetail detail = toolDetail(*shownState_, hub_.startUrl, hub_.port, selectedToolId(), hub_.skippedTools);
  ::EnableWindow(at(control::useCheck), detail.controlsEnabled);
  ::EnableWindow(at(control::copyButton), detail.controlsEnabled);
  setChecked(at(control::useCheck), detail.checked);
  ::SetWindowTextW(at(control::dockEdit), wide(detail.dockAddress));
  ::SetWindowTextW(at(control::howtoEdit), wide(detail.howto));
  ::SetWindowTextW(at(control::autoOpenNote), wide(std::u16string(detail.note)));
}

// clear empties the key box and its status line when the selection or filter changed. Refreshes
// pass false so that a combination the user is typing survives.
void SettingsWindow::showKeyDetail(bool clear) {
  if (!shownState_) return;
  if (clear) {
    ::SendMessageW(at(control::keyBox), HKM_SETHOTKEY, 0, 0);
    ::SetWindowTextW(at(control::keyStatus), L"");
  }
  const KeyDetail detail = keyDetail(*shownState_, selectedPair());
  ::EnableWindow(at(control::keyBox), detail.boxEnabled);
  ::EnableWindow(at(control::registerButton), detail.boxEnabled);
  ::EnableWindow(at(control::removeButton), detail.removeEnabled);
}

// Runs on tab changes, on every refresh and on each timer tick. A running session clears any
// stored error, locks the list and forces its selection to the session's tool.
void SettingsWindow::updateIpadPage() {
  const RelayStatus status = relayStatus(hub_);
  const bool active = !status.url.empty();
  if (active) ipadError_.clear();
  const IpadView view = ipadView(status, ipadError_, !ipadRowIds_.empty(), visibleTab() == 2);

  setChecked(at(control::ipadCheck), view.active);
  ::EnableWindow(at(control::ipadList), !view.active);
  ::EnableWindow(at(control::ipadCheck), view.checkEnabled);
  if (view.active && selectedIpadId() != status.tool) {
    int row = rowToSelect(ipadRowIds_, status.tool);
    selectRow(at(control::ipadList), row);
  }

  // The timer runs only while the details show, which means a session is running and the iPad page
  // is the visible page.
  if (view.detailsShown != timerOn_) {
    if (view.detailsShown) {
      timerOn_ = ::SetTimer(window_, kIpadTimer, kIpadTimerMs, nullptr) != 0;
    } else {
      ::KillTimer(window_, kIpadTimer);
      timerOn_ = false;
    }
  }
  for (int index : {control::qrView, control::ipadUrl, control::ipadCode, control::ipadRemaining}) {
    ::ShowWindow(at(index), view.detailsShown ? SW_SHOWNA : SW_HIDE);
  }

  // The QR code is encoded, and the URL field written, only when the URL changes. With no session
  // the code becomes an empty QrCode.
  if (status.url != shownUrl_) {
    shownUrl_ = status.url;
    qr_ = active ? encodeQr(status.url) : QrCode{};
    ::SetWindowTextW(at(control::ipadUrl), wide(view.url));
    ::InvalidateRect(at(control::qrView), nullptr, FALSE);
  }
  setTextIfChanged(at(control::ipadCode), view.code);
  setTextIfChanged(at(control::ipadStatus), view.status);
  // Written only while a session runs; otherwise the control is hidden above.
  if (view.active) setTextIfChanged(at(control::ipadRemaining), view.remaining);
}

// Owner-draw handler that paints the whole item white, then one black square for each rectangle
// qrModuleRects returns.
void SettingsWindow::drawQr(const DRAWITEMSTRUCT& item) {
  const RECT& area = item.rcItem;
  ::FillRect(item.hDC, &area, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  const Rect box{area.left, area.top, area.right - area.left, area.bottom - area.top};
  const auto black = static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH));
  for (const Rect& square : qrModuleRects(qr_, box, dpi_)) {
    const RECT module{square.x, square.y, square.x + square.width, square.y + square.height};
    ::FillRect(item.hDC, &module, black);
  }
}

// Failures are caught here. The iPad page's failure is stored and shown by the refresh below, and
// every other failure gets a message box. If the window was destroyed meanwhile, for example
// inside a modal box's loop, nothing more is touched.
void SettingsWindow::onCommand(int index) {
  const PageCommand command = pageCommand(index);
  if (command == PageCommand::None) return;
  try {
    runPageCommand(command);
  } catch (const std::exception& failure) {
    if (destroyed_) return;
    // The iPad page shows its own failures; every other page action answers with a box.
    if (command == PageCommand::Ipad) {
      ipadError_ = displayText(failure.what());
    } else {
      showError(failure.what());
    }
  }
  if (destroyed_) return;
  // After a failed switch the snapshot is unchanged, so refreshAll would not rebuild. This call
  // puts the check box back to the stored state.
  if (command == PageCommand::UseTool) showToolDetail();
  refreshAll();
}

void SettingsWindow::runPageCommand(PageCommand command) {
  switch (command) {
    case PageCommand::UseTool: {
      const std::string id = selectedToolId();
      // The auto check box has already toggled itself, so its state is what the user asked for;
      // the Autostart case relies on the same behaviour.
      if (!id.empty()) setToolEnabled(hub_, id, isChecked(at(control::useCheck)));
      break;
    }
    case PageCommand::CopyAddress: {
      const std::string id = selectedToolId();
      if (!id.empty() && copyCallback_) copyCallback_(id);
      break;
    }
    case PageCommand::RegisterKey:
      registerKey();
      break;
    case PageCommand::RemoveKey:
      removeKey();
      break;
    case PageCommand::Ipad:
      clickIpadCheck();
      break;
    case PageCommand::Autostart:
      setAutostart(hub_.runKey, hub_.autostartCommand, isChecked(at(control::autostartCheck)), hub_.runValue);
      break;
    case PageCommand::SavePort:
      savePort(false);
      break;
    case PageCommand::SaveLanPort:
      savePort(true);
      break;
    case PageCommand::NewKey:
      askNewKey();
      break;
    case PageCommand::None:
      break;
  }
}

// Refuses locally, for a missing Ctrl or Alt or an unusable key, before asking the hub.
// setKeyBinding returns an empty string on success and its refusal sentence otherwise.
void SettingsWindow::registerKey() {
  const ActionRef pair = selectedPair();
  if (pair.tool.empty()) return;
  const auto boxValue = static_cast<std::uint16_t>(::SendMessageW(at(control::keyBox), HKM_GETHOTKEY, 0, 0));
  const HotKey hotKey = hotKeyFromBox(boxValue);
  if (const auto refusal = registrationRefusal(hotKey)) {
    ::SetWindowTextW(at(control::keyStatus), wide(std::u16string(*refusal)));
    return;
  }
  const std::string refused = setKeyBinding(hub_, pair, hotKey);
  if (refused.empty()) {
    ::SendMessageW(at(control::keyBox), HKM_SETHOTKEY, 0, 0);
    ::SetWindowTextW(at(control::keyStatus), wide(std::u16string(kKeyRegisteredText)));
  } else {
    // The binding's own sentence names the action only; several tools have actions of that name.
    std::u16string clash = clashText(*currentState(hub_), pair, hotKey);
    ::SetWindowTextW(at(control::keyStatus), wide(clash.empty() ? displayText(refused) : clash));
  }
}

// nullopt unbinds the action. On success the key box is cleared as after a registration.
void SettingsWindow::removeKey() {
  const ActionRef pair = selectedPair();
  if (pair.tool.empty()) return;
  const std::string refused = setKeyBinding(hub_, pair, std::nullopt);
  if (refused.empty()) {
    ::SendMessageW(at(control::keyBox), HKM_SETHOTKEY, 0, 0);
    ::SetWindowTextW(at(control::keyStatus), wide(std::u16string(kKeyRemovedText)));
  } else {
    ::SetWindowTextW(at(control::keyStatus), wide(displayText(refused)));
  }
}

// The check box already shows the wanted state: checked starts a relay for the selected tool,
// unchecked stops it. The page follows relayStatus on the refresh in onCommand.
void SettingsWindow::clickIpadCheck() {
  ipadError_.clear();
  if (isChecked(at(control::ipadCheck))) {
    startRelay(hub_, selectedIpadId(), false);
  } else {
    stopRelay(hub_, EndReason::TurnedOff);
  }
}

// A field that is not a number gives 0, for setPort to reject. If setPort throws, the saved note
// is not written and onCommand shows the error.
void SettingsWindow::savePort(bool lan) {
  const std::uint32_t value = portFieldValue(windowText(at(lan ? control::lanPortEdit : control::portEdit)));
  setPort(hub_, value, lan);
  ::SetWindowTextW(at(lan ? control::lanPortNote : control::portNote), wide(std::u16string(kPortSavedText)));
}

void SettingsWindow::askNewKey() {
  const std::u16string question(kNewKeyQuestion);
  // MB_DEFBUTTON2 makes No the default, so a stray Enter does not make a new key.
  const int answer = ::MessageBoxW(window_, wide(question), wide(displayText(hub_.appName)),
                                   MB_YESNO | MB_DEFBUTTON2 | MB_ICONWARNING);
  if (answer == IDYES) regenerateKey(hub_);
}

// Custom draw of the tool list is answered even while updating, since painting must go on. Tab and
// selection notifications are ignored while a rebuild runs.
LRESULT SettingsWindow::onNotify(const NMHDR& header) {
  if (header.hwndFrom == at(control::toolList) && header.code == NM_CUSTOMDRAW) {
    // Folders that could not be loaded are listed greyed after the tools.
    auto& draw = *reinterpret_cast<NMLVCUSTOMDRAW*>(const_cast<NMHDR*>(&header));
    // Per-item notifications are requested at prepaint; at each item's prepaint, rows of skipped
    // folders get the grey text colour.
    if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
      const std::string id = idAtRow(toolRowIds_, static_cast<int>(draw.nmcd.dwItemSpec));
      if (id.starts_with('/')) draw.clrText = ::GetSysColor(COLOR_GRAYTEXT);
    }
    return CDRF_DODEFAULT;
  }
  if (updating_) return 0;
  if (header.hwndFrom == at(control::tabs) && header.code == TCN_SELCHANGE) {
    showTab();
    return 0;
  }
  if (header.code != LVN_ITEMCHANGED) return 0;
  const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
  // Only a change of the selected bit counts; focus and other state changes are ignored.
  if (((change.uOldState ^ change.uNewState) & LVIS_SELECTED) == 0) return 0;
  if (header.hwndFrom == at(control::toolList)) {
    showToolDetail();
  } else if (header.hwndFrom == at(control::keyList)) {
    showKeyDetail(true);
  }
  return 0;
}

LRESULT SettingsWindow::onSettingsHotKey(LPARAM lParam) {
  // A combination registered as a global hotkey never reaches a focused hot key control: the
  // system turns it into WM_HOTKEY first, and the tray window offers it here.
  if (::GetFocus() != at(control::keyBox)) return 0;
  // A combination with the Windows key gives no box value, and the 0 returned marks the message as
  // not taken.
  const auto boxValue = boxValueFromHotKeyMessage(static_cast<std::uint32_t>(lParam));
  if (!boxValue) return 0;
  ::SendMessageW(at(control::keyBox), HKM_SETHOTKEY, *boxValue, 0);
  return 1;
}

// For a maximized or minimized window the restored rectangle is saved, together with the maximized
// flag, so the next opening has its normal size.
void SettingsWindow::savePlace() {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  RECT rect{};
  if (!::GetWindowRect(window_, &rect) || !::GetWindowPlacement(window_, &placement)) return;
  WindowPlace place;
  place.maximized = placement.showCmd == SW_SHOWMAXIMIZED;
  if (place.maximized || ::IsIconic(window_)) {
    // The restored rectangle, given in work-area coordinates: moved back to the screen's.
    rect = placement.rcNormalPosition;
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (::GetMonitorInfoW(::MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), &info)) {
      ::OffsetRect(&rect, info.rcWork.left - info.rcMonitor.left, info.rcWork.top - info.rcMonitor.top);
    }
  }
  place.rect = {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  if (!saveWindowPlace(hub_.settingsPath.parent_path(), place) && hub_.writeLine) {
    // Not worth a box: the window only opens where Windows puts it next time.
    hub_.writeLine("設定の窓の位置を保存できませんでした。次は決まった位置に開きます");
  }
}

// Stops the timer, publishes -1 as the shown tab and empties the caller's slot only if it still
// holds this window. Clearing GWLP_USERDATA sends any later message straight to DefWindowProc.
void SettingsWindow::onNcDestroy() {
  ::KillTimer(window_, kIpadTimer);
  timerOn_ = false;
  hub_.settingsTab.exchange(-1);
  if (traySlot_ == window_) traySlot_ = nullptr;
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
}

LRESULT SettingsWindow::onMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      try {
        createControls();
      } catch (const std::exception&) {
        // CreateWindowEx then fails. created_ is still false, so WM_NCDESTROY leaves the object to
        // the caller's unique_ptr.
        return -1;
      }
      return 0;
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) {
        layoutControls();
        // Controls moved by a larger window leave their old drawing behind on the parts that
        // were already visible; paint the whole window anew.
        ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
      }
      return 0;
    case DM_GETDEFID: {
      // The dialog handling asks which button Enter presses: the focused field's own.
      const HWND focused = ::GetFocus();
      // A focused window that is not one of these controls gives -1.
      int index = -1;
      for (int i = 0; i < kControlCount; ++i) {
        if (at(i) == focused) index = i;
      }
      const int button = index < 0 ? -1 : defaultButtonFor(index);
      // A disabled default button counts as no default, so Enter does nothing.
      if (button < 0 || !::IsWindowEnabled(at(button))) return 0;
      // DC_HASDEFID in the high word marks the low word as a valid control id.
      return MAKELRESULT(kFirstControlId + button, DC_HASDEFID);
    }
    case WM_GETMINMAXINFO: {
      const Size minimum = minimumWindowSize(dpi_);
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      info->ptMinTrackSize = {minimum.width, minimum.height};
      return 0;
    }
    case WM_DPICHANGED: {
      // The new DPI comes in the high word. Fonts are rebuilt before the move so the layout
      // measures with them, and the window takes the rectangle the system suggests.
      dpi_ = HIWORD(wParam);
      applyFonts();
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      layoutControls();
      return 0;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      // Labels, check boxes and read-only edits draw on the window colour of the tab pages.
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
      // This brush paints their background; a system colour brush is not freed.
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // Other owner-draw items fall through to DefWindowProc.
      if (item->hwndItem != at(control::qrView)) break;
      drawQr(*item);
      return TRUE;
    }
    case WM_NOTIFY:
      return onNotify(*reinterpret_cast<const NMHDR*>(lParam));
    case WM_COMMAND:
      // Esc, turned into IDCANCEL by the dialog-message handling: closes, as a dialog does.
      if (LOWORD(wParam) == IDCANCEL && lParam == 0) {
        ::PostMessageW(window_, WM_CLOSE, 0, 0);
        return 0;
      }
      // Only a selection change of the filter combo refilters; its other notifications are
      // dropped.
      if (LOWORD(wParam) == kFirstControlId + control::keyFilter) {
        if (HIWORD(wParam) == CBN_SELCHANGE) onKeyFilterChanged();
        return 0;
      }
      // Only code 0, BN_CLICKED, counts as a click. handling_ counts the handlers on the stack, so
      // a destroy inside one only marks the object.
      if (HIWORD(wParam) == 0) {
        ++handling_;
        onCommand(static_cast<int>(LOWORD(wParam)) - kFirstControlId);
        // Only the outermost handler deletes, after onCommand has returned and nothing else uses
        // the object.
        if (--handling_ == 0 && destroyed_) delete this;
      }
      return 0;
    case WM_TIMER:
      if (wParam == kIpadTimer) updateIpadPage();
      return 0;
    case WM_APP_SETTINGS_REFRESH:
      refreshAll();
      return 0;
    case WM_APP_SETTINGS_HOTKEY:
      return onSettingsHotKey(lParam);
    case WM_CLOSE:
      ::DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      // Saved here while the window still has its size and placement.
      savePlace();
      return 0;
    case WM_NCDESTROY: {
      onNcDestroy();
      // DefWindowProc gets window_ before any delete, so the freed object is never read.
      const LRESULT result = ::DefWindowProcW(window_, message, wParam, lParam);
      if (created_) {
        if (handling_ > 0) {
          destroyed_ = true;  // the click handler below on the stack deletes it
        } else {
          // No handler is on the stack, so the object is freed now and nothing below may touch it;
          // result is a local.
          delete this;
        }
      }
      return result;
    }
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wParam, lParam);
}

// WM_NCCREATE is the first message that carries the creation parameter. Messages before it, such
// as WM_GETMINMAXINFO, and messages after onNcDestroy cleared the pointer go to DefWindowProc.
LRESULT CALLBACK settingsWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* settings = static_cast<SettingsWindow*>(create->lpCreateParams);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(settings));
    settings->attach(window);
  }
  auto* settings = reinterpret_cast<SettingsWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (settings == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  // Nothing may leave a window procedure by an exception.
  try {
    return settings->onMessage(message, wParam, lParam);
  } catch (const std::exception& failure) {
    // Exceptions from handlers are shown in a box, and the message counts as handled.
    settings->showError(failure.what());
    return 0;
  }
}

}  // namespace

// The first call registers the class and creates the object and the window, then stores the handle
// in slot. Every call restores, shows and raises the window.
void openSettingsWindow(void*& slot, void* moduleInstance, Hub& hub, CopyDockAddress copy) {
  HWND window = static_cast<HWND>(slot);
  const bool createdNow = window == nullptr;
  bool maximize = false;
  if (createdNow) {
    const auto instance = static_cast<HINSTANCE>(moduleInstance);
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_WIN95_CLASSES};
    if (!::InitCommonControlsEx(&classes)) throw std::runtime_error("設定の部品を用意できません");

    const std::u16string className(kWindowClassName);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = settingsWindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = wide(className);
    // A class left registered by an earlier window is accepted.
    if (::RegisterClassExW(&windowClass) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      throw std::runtime_error("設定の窓を用意できません");
    }

    // The unique_ptr owns the object until CreateWindowEx succeeds, so a throw before that frees
    // it.
    auto settings = std::make_unique<SettingsWindow>(slot, hub, std::move(copy));
    // The window does not exist yet, so its DPI is not known: the system's stands in.
    const int systemDpi = static_cast<int>(::GetDpiForSystem());
    const Size size = initialWindowSize(systemDpi);
    Rect place{CW_USEDEFAULT, CW_USEDEFAULT, size.width, size.height};
    const std::optional<WindowPlace> saved = loadWindowPlace(hub.settingsPath.parent_path());
    if (saved) {
      // A saved place is used only when placeOnScreen can fit it into a current work area at the
      // minimum size. Otherwise CW_USEDEFAULT lets Windows choose the position, with the initial
      // size.
      if (const std::optional<Rect> onScreen = placeOnScreen(saved->rect, workAreas(), minimumWindowSize(systemDpi))) {
        place = *onScreen;
      }
    }
    // The saved maximized flag is applied by the show below, even when the saved rectangle was
    // dropped.
    maximize = saved && saved->maximized;
    const std::u16string title = windowTitle(hub.appName, hub.portable);
    // WS_EX_CONTROLPARENT lets the dialog handling's Tab walk reach the child controls.
    window = ::CreateWindowExW(WS_EX_CONTROLPARENT, wide(className), wide(title),
                               WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, place.x, place.y, place.width,
                               place.height, nullptr, nullptr, instance, settings.get());
    if (window == nullptr) throw std::runtime_error("設定の窓を開けません");
    slot = window;
    // From here the window owns the object and deletes it when it is destroyed.
    settings.release()->markCreated();
  }

  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::ShowWindow(window, maximize ? SW_SHOWMAXIMIZED : SW_SHOW);
  ::SetForegroundWindow(window);
  // The focus goes to the control with the first id only in a new window; an open window keeps its
  // focus.
  if (createdNow) ::SetFocus(::GetDlgItem(window, kFirstControlId));
}

namespace {

// Alt and a letter, done here rather than left to the dialog handling, which finds no access
// keys in a window that is not a dialog everywhere (Wine's does not).
bool translateAccessKey(HWND settings, const MSG& msg) {
  // Only Alt with a letter arrives as WM_SYSKEYDOWN with an uppercase virtual key. With Ctrl or
  // Shift held, the key is left to others.
  if (msg.message != WM_SYSKEYDOWN || msg.wParam < 'A' || msg.wParam > 'Z') return false;
  if (::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_SHIFT) < 0) return false;
  const HWND tabs = ::GetDlgItem(settings, kFirstControlId + control::tabs);
  // The target depends on the page shown as well as the letter.
  const AccessKeyTarget target = accessKeyTarget(TabCtrl_GetCurSel(tabs), static_cast<char16_t>(msg.wParam));
  if (target.index < 0) return false;
  const HWND control = ::GetDlgItem(settings, kFirstControlId + target.index);
  // A hidden or disabled target still counts as taken, so the key goes no further.
  if (control == nullptr || !::IsWindowVisible(control) || !::IsWindowEnabled(control)) return true;
  ::SetFocus(control);
  // Buttons and check boxes are clicked, while fields get the focus with their whole text
  // selected.
  if (target.press) {
    ::SendMessageW(control, BM_CLICK, 0, 0);
  } else {
    ::SendMessageW(control, EM_SETSEL, 0, -1);  // as the dialog handling does for a field
  }
  return true;
}

}  // namespace

bool translateSettingsShortcut(void* settingsWindow, const void* message) {
  const auto& msg = *static_cast<const MSG*>(message);
  const HWND settings = static_cast<HWND>(settingsWindow);
  if (settings == nullptr) return false;
  // Only messages for the settings window or one of its children are considered.
  if (msg.hwnd != settings && !::IsChild(settings, msg.hwnd)) return false;
  if (translateAccessKey(settings, msg)) return true;
  if (msg.message != WM_KEYDOWN) return false;
  // Page switching needs Ctrl held and Alt up.
  if (::GetKeyState(VK_CONTROL) >= 0 || ::GetKeyState(VK_MENU) < 0) return false;
  const bool shift = ::GetKeyState(VK_SHIFT) < 0;
  int step = 0;
  if (msg.wParam == VK_TAB) step = shift ? -1 : 1;
  // PageDown and PageUp with Shift are not taken.
  if (msg.wParam == VK_NEXT && !shift) step = 1;
  if (msg.wParam == VK_PRIOR && !shift) step = -1;
  if (step == 0) return false;
  const HWND tabs = ::GetDlgItem(settings, kFirstControlId + control::tabs);
  const int count = TabCtrl_GetItemCount(tabs);
  if (tabs == nullptr || count <= 0) return false;
  // As in a property sheet: the next (or previous) page, wrapping round.
  const int next = (TabCtrl_GetCurSel(tabs) + step + count) % count;
  TabCtrl_SetCurSel(tabs, next);  // the tab's subclass makes the pages follow
  // The focus must not stay on a control of the page just hidden.
  const HWND focused = ::GetFocus();
  if (focused == nullptr || !::IsWindowVisible(focused)) ::SetFocus(tabs);
  return true;
}

}  // namespace dorivo
