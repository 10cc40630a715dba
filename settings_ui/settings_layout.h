#pragma once
// The settings window's shape apart from the Win32 calls: its 35 controls (kind, text, page),
// the DPI scaling, the sizes of the window, the rectangle of every control for a client size,
// the list column widths, and where the QR code's modules are drawn.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qr/qr_code.h"

namespace dorivo {

// The 33 controls of the four pages and, after them, the keys page's tool filter with its label.
inline constexpr int kControlCount = 35;
inline constexpr int kFirstControlId = 100;  // control id = kFirstControlId + index
inline constexpr int kTabCount = 4;
inline constexpr int kBaseDpi = 96;

// What a control is; the Win32 side turns each kind into a window class and its styles.
enum class ControlKind {
  Tabs,
  List,          // report view list, single selection, no sort header
  CheckBox,      // auto check box
  Button,        // push button
  Label,         // static text
  ReadOnlyEdit,  // one line, scrolls horizontally
  HowtoEdit,     // multi-line, read-only, vertical scroll bar
  NumberEdit,    // digits only, at most kPortDigits characters
  HotKeyBox,
  QrView,        // owner-drawn static
  ChoiceBox,     // drop-down list to choose from, no typing
};

struct ControlSpec {
  ControlKind kind;
  std::u16string_view text;  // the text at creation; empty for none
  int page;                  // the tab whose page shows it; -1 for the tab control itself
};

// Index order is creation order and control id order.
extern const std::array<ControlSpec, kControlCount> kControls;

// The named indexes the pages use.
namespace control {
inline constexpr int tabs = 0, toolList = 1, useCheck = 2, dockLabel = 3, dockEdit = 4,
                     copyButton = 5, howtoEdit = 6, autoOpenNote = 7, keyList = 8, keyBox = 9,
                     registerButton = 10, removeButton = 11, keyStatus = 12, ipadList = 13,
                     ipadCheck = 14, qrView = 15, ipadUrl = 16, ipadCode = 17, ipadStatus = 18,
                     ipadRemaining = 19, firewallNote = 20, autostartCheck = 21, portLabel = 22,
                     portEdit = 23, portSave = 24, portNote = 25, lanPortLabel = 26,
                     lanPortEdit = 27, lanPortSave = 28, lanPortNote = 29, newKeyButton = 30,
                     privacyNote = 31, versionLabel = 32, keyFilterLabel = 33, keyFilter = 34;
}  // namespace control

inline constexpr std::array<std::u16string_view, kTabCount> kTabTexts = {u"道具", u"キー", u"iPad",
                                                                         u"そのほか"};
inline constexpr std::u16string_view kWindowClassName = u"Dorivo-SettingsWindow";
inline constexpr std::size_t kPortDigits = 5;

// The window title: the app name followed by " の設定", and for a portable copy
// "（ポータブル版）" after that, so that a user who runs it beside an installed copy sees which
// one the window belongs to. Throws the UTF-8 error.
std::u16string windowTitle(std::string_view appName, bool portable = false);
// versionLabel: "name version", or the name alone when the version is empty.
std::u16string versionText(std::string_view appName, std::string_view appVersion);

// The letter a control text underlines for Alt (the character after a single "&", upper case);
// 0 when it has none.
char16_t accessKey(std::u16string_view text);

// What Alt and a letter reach on a page: a button or check box is pressed, a label hands the
// focus to the field after it. Index -1 when no control of the page has that letter.
struct AccessKeyTarget {
  int index = -1;
  bool press = false;
  bool operator==(const AccessKeyTarget&) const = default;
};
AccessKeyTarget accessKeyTarget(int page, char16_t letter);

// s(v): v × dpi / 96 rounded to nearest, halves away from zero (as MulDiv).
int scale(int value, int dpi);

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// The window's size when it opens, from the system DPI.
Size initialWindowSize(int systemDpi);
// The smallest size the user can drag the window to.
Size minimumWindowSize(int dpi);

// The tab control's rectangle in the client area.
Rect tabsRect(Size client, int dpi);

// The tab control's display area for a rectangle of the tab control's size at (0, 0), as the
// control reports it (left, top, right, bottom).
struct TabDisplay {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// Where the pages' controls go: the page's origin in the client area and its size.
struct PageArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
PageArea pageArea(const TabDisplay& display, int dpi);

// Every control's rectangle in the client area; entry 0 is the tab control. Widths and heights
// that come out 0 or below are 0.
std::array<Rect, kControlCount> controlRects(Size client, const TabDisplay& display, int dpi);

// Column widths of the three lists for a page width; none below 0.
struct ColumnWidths {
  std::array<int, 2> tools{};
  std::array<int, 1> ipad{};
  std::array<int, 4> keys{};
};
ColumnWidths columnWidths(int pageWidth, int dpi);

// The keys list's room for its columns (the page width less room for a vertical scroll bar).
int keyColumnsRoom(int pageWidth, int dpi);
// Column widths from the widths their contents want: all of them when they fit, the extra room
// going to the column `grow`; otherwise the narrow columns keep theirs and the widest share what
// is left equally (none is cut below what it wants unless a wider one is cut as far). None
// below 0.
std::vector<int> fitColumns(const std::vector<int>& wanted, int room, std::size_t grow);

// The side of one QR module in pixels: s(4) held within 4 to 6.
int qrModuleSize(int dpi);
// The dark modules of the symbol as squares inside `box`, with a four-module quiet zone, the
// whole centred in the box. The empty symbol gives none.
std::vector<Rect> qrModuleRects(const QrCode& symbol, const Rect& box, int dpi);

}  // namespace dorivo
