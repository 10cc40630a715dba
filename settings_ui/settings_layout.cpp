/*
 * Describes the settings window's layout as plain data and arithmetic, kept apart from the Win32
 * calls. The control table gives each index its kind, text and page, and that index also chooses a
 * row in controlRects and a target in accessKeyTarget. Every pixel size goes through scale, so one
 * DPI value drives the window sizes, the control rectangles, the column widths and the QR squares.
 * Widths and heights come out clipped at zero, but positions are not.
 */
#include "settings_ui/settings_layout.h"

#include <algorithm>
#include <cstdint>

#include "text/text.h"

namespace dorivo {

// Order matters here. An index is the creation order and the control id, and accessKeyTarget sends
// a labelled letter to the next index. So a label must sit directly before the field it names, as
// portLabel does before portEdit and keyFilterLabel before keyFilter.
const std::array<ControlSpec, kControlCount> kControls = {{
    {ControlKind::Tabs, u"", -1},
    {ControlKind::List, u"", 0},
    {ControlKind::CheckBox, u"使う(&U)", 0},
    {ControlKind::Label, u"OBS のドックに貼る住所(&A)", 0},
    {ControlKind::ReadOnlyEdit, u"", 0},
    {ControlKind::Button, u"コピー(&C)", 0},
    {ControlKind::HowtoEdit, u"", 0},
    {ControlKind::Label, u"アプリが止まっていても、起動すれば自動で開きます", 0},
    {ControlKind::List, u"", 1},
    {ControlKind::HotKeyBox, u"", 1},
    {ControlKind::Button, u"登録(&R)", 1},
    {ControlKind::Button, u"外す(&D)", 1},
    {ControlKind::Label, u"", 1},
    {ControlKind::List, u"", 2},
    {ControlKind::CheckBox, u"iPad で書く(&I)", 2},
    {ControlKind::QrView, u"", 2},
    {ControlKind::Label, u"", 2},
    {ControlKind::Label, u"", 2},
    {ControlKind::Label, u"", 2},
    {ControlKind::Label, u"", 2},
    {ControlKind::Label,
     u"Windows の確認が出たら、許可してください。つながらないときは、Windows の設定で、家の Wi-Fi"
     u"（ネットワーク）の種類を『プライベート』にします。外の Wi-Fi では使わないでください",
     2},
    {ControlKind::CheckBox, u"PC の起動と一緒に、Dorivoも起動する(&W)", 3},
    {ControlKind::Label, u"ポート(&P)", 3},
    {ControlKind::NumberEdit, u"", 3},
    {ControlKind::Button, u"保存(&S)", 3},
    {ControlKind::Label, u"起動し直すと変わります", 3},
    {ControlKind::Label, u"LAN のポート(&L)", 3},
    {ControlKind::NumberEdit, u"", 3},
    {ControlKind::Button, u"保存(&V)", 3},
    {ControlKind::Label, u"起動し直すと変わります", 3},
    {ControlKind::Button, u"合い言葉を作り直す(&K)", 3},
    {ControlKind::Label, u"この PC の中だけで動いています。線・画像・PDF は保存しません。", 3},
    {ControlKind::Label, u"", 3},  // versionLabel: set from app.json at creation
    {ControlKind::Label, u"道具で絞る(&F)", 1},
    {ControlKind::ChoiceBox, u"", 1},
}};

std::u16string windowTitle(std::string_view appName, bool portable) {
  return toWide(appName) + u" の設定" + (portable ? u"（ポータブル版）" : u"");
}

std::u16string versionText(std::string_view appName, std::string_view appVersion) {
  std::u16string text = toWide(appName);
  if (!appVersion.empty()) text += u" " + toWide(appVersion);
  return text;
}

// The loop stops one short of the end, so a trailing "&" gives 0. Example: "保存(&S)" gives 'S', and
// "&a" gives 'A' after the a–z letters are raised by 32. "A&&B" gives 0, because the pair is
// skipped as a literal ampersand.
char16_t accessKey(std::u16string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != u'&') continue;
    if (text[i + 1] != u'&') return text[i + 1] >= u'a' && text[i + 1] <= u'z' ? text[i + 1] - 32 : text[i + 1];
    ++i;  // "&&" shows one ampersand
  }
  return 0;
}

// The search starts at index 1, so the tab control is never a target. The first matching control
// of the page in index order wins. A letter of 0 matches nothing, so controls without a key never
// match. Example: page 3 with 'p' finds portLabel at 22 and returns {23, false}, giving focus to
// portEdit. Page 3 with 'S' returns {24, true}.
AccessKeyTarget accessKeyTarget(int page, char16_t letter) {
  if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - 32);
  for (int index = 1; index < kControlCount; ++index) {
    const ControlSpec& spec = kControls[static_cast<std::size_t>(index)];
    if (spec.page != page || letter == 0 || accessKey(spec.text) != letter) continue;
    if (spec.kind == ControlKind::Label) {
      // The field a label names is created after it (the keys filter: right after its label).
      return {index + 1, false};
    }
    return {index, true};
  }
  return {};
}

// The product is taken in 64 bits so that a large value times the DPI cannot overflow int. The
// half takes the product's sign, so truncating division rounds halves away from zero. Example:
// scale(10, 120) gives (1200 + 48) / 96 = 13, and scale(-10, 120) gives -13.
int scale(int value, int dpi) {
  const std::int64_t product = static_cast<std::int64_t>(value) * dpi;
  const std::int64_t half = product < 0 ? -kBaseDpi / 2 : kBaseDpi / 2;
  return static_cast<int>((product + half) / kBaseDpi);
}

Size initialWindowSize(int systemDpi) { return {scale(560, systemDpi), scale(520, systemDpi)}; }

Size minimumWindowSize(int dpi) { return {scale(520, dpi), scale(510, dpi)}; }

namespace {

int atLeastZero(int value) { return std::max(value, 0); }

Rect clipped(int x, int y, int width, int height) {
  return {x, y, atLeastZero(width), atLeastZero(height)};
}

}  // namespace

Rect tabsRect(Size client, int dpi) {
  const int m = scale(10, dpi);
  return clipped(m, m, client.width - 2 * m, client.height - 2 * m);
}

// m is the tab control's outer margin, as in tabsRect, and p is padding inside its display area.
// The width and height are not clipped here, and controlRects clips them per control.
PageArea pageArea(const TabDisplay& display, int dpi) {
  const int m = scale(10, dpi);
  const int p = scale(12, dpi);
  return {m + display.left + p, m + display.top + p, display.right - display.left - 2 * p,
          display.bottom - display.top - 2 * p};
}

// Each Row is relative to the page origin and maps to index row + 1. Rows that use PH or PW
// stretch with the window, the others stay fixed. Q is the QR box's side plus a gap, so the iPad
// labels that start at Q sit to the right of the QR view.
std::array<Rect, kControlCount> controlRects(Size client, const TabDisplay& display, int dpi) {
  auto s = [dpi](int value) { return scale(value, dpi); };
  const PageArea page = pageArea(display, dpi);
  const int PW = page.width;
  const int PH = page.height;
  const int BW = s(76);
  const int g = s(8);
  const int Q = s(164) + s(14);
  struct Row {
    int x, y, width, height;
  };
  // Positions within the page, one row per control from index 1.
  const Row rows[kControlCount - 1] = {
      {0, s(0), PW, s(100)},
      {0, s(107), PW, s(24)},
      {0, s(139), PW, s(21)},
      {0, s(162), PW - g - BW, s(26)},
      {PW - BW, s(162), BW, s(26)},
      {0, s(200), PW, PH - s(232)},
      {0, PH - s(25), PW, s(25)},
      {0, s(34), PW, PH - s(68) - s(34)},
      {0, PH - s(58), PW - 2 * (BW + g), s(26)},
      {PW - 2 * BW - g, PH - s(58), BW, s(26)},
      {PW - BW, PH - s(58), BW, s(26)},
      {0, PH - s(25), PW, s(25)},
      {0, s(0), PW, s(82)},
      {0, s(89), PW, s(24)},
      {0, s(122), s(164), s(164)},
      {Q, s(130), PW - Q, s(24)},
      {Q, s(158), PW - Q, s(45)},
      {0, s(298), PW, s(24)},
      {Q, s(210), PW - Q, s(24)},
      {0, s(330), PW, s(50)},
      {0, s(0), PW, s(24)},
      {0, s(44), PW, s(21)},
      {0, s(66), s(80), s(26)},
      {s(88), s(66), BW, s(26)},
      {s(175), s(68), PW - s(175), s(24)},
      {0, s(112), PW, s(21)},
      {0, s(134), s(80), s(26)},
      {s(88), s(134), BW, s(26)},
      {s(175), s(136), PW - s(175), s(24)},
      {0, s(186), s(182), s(28)},
      {0, PH - s(64), PW, s(42)},
      {0, PH - s(22), PW, s(22)},
      {0, s(4), s(84), s(21)},
      {s(88), 0, std::min(s(240), PW - s(88)), s(26)},
  };
  std::array<Rect, kControlCount> rects{};
  rects[control::tabs] = tabsRect(client, dpi);
  for (int index = 1; index < kControlCount; ++index) {
    const Row& row = rows[index - 1];
    rects[static_cast<std::size_t>(index)] = clipped(page.x + row.x, page.y + row.y, row.width, row.height);
  }
  return rects;
}

// Example at 96 dpi with a page width of 500: keysWidth is 482, and the four keys columns come out
// 106, 130, 115 and 125. The 64-bit multiply keeps a large width times a percentage from
// overflowing.
ColumnWidths columnWidths(int pageWidth, int dpi) {
  ColumnWidths widths;
  widths.tools = {atLeastZero(pageWidth - scale(135, dpi)), scale(110, dpi)};
  widths.ipad = {atLeastZero(pageWidth - scale(24, dpi))};
  // 99 per cent in all, which leaves room for a vertical scroll bar.
  const int keysWidth = pageWidth - scale(18, dpi);
  const int percents[4] = {22, 27, 24, 26};
  for (std::size_t i = 0; i < 4; ++i) {
    const int width = static_cast<int>(static_cast<std::int64_t>(keysWidth) * percents[i] / 100);
    widths.keys[i] = atLeastZero(width);
  }
  return widths;
}

int keyColumnsRoom(int pageWidth, int dpi) { return atLeastZero(pageWidth - scale(24, dpi)); }

// Totals are summed in long long so that many wide columns cannot overflow int. When a grow index
// is out of range, spare room is simply left unused.
std::vector<int> fitColumns(const std::vector<int>& wanted, int room, std::size_t grow) {
  std::vector<int> widths;
  for (int width : wanted) widths.push_back(atLeastZero(width));
  long long total = 0;
  for (int width : widths) total += width;
  if (total <= room) {
    if (grow < widths.size()) widths[grow] += static_cast<int>(room - total);
    return widths;
  }
  // The largest cap c with sum(min(width, c)) <= room: narrow columns stay whole.
  std::vector<int> sorted = widths;
  std::sort(sorted.begin(), sorted.end());
  long long left = std::max(room, 0);
  std::size_t remaining = sorted.size();
  int cap = 0;
  // Columns are taken narrowest first: each one that fits at its full width is kept, and the first
  // that cannot splits what is left evenly. Example: wanted {50, 200, 300} with room 400. The 50
  // is kept, leaving 350 across two columns, and 200 × 2 > 350, so cap = 175 and the result is
  // {50, 175, 175}.
  for (int width : sorted) {
    if (static_cast<long long>(width) * static_cast<long long>(remaining) <= left) {
      left -= width;
      --remaining;
      continue;
    }
    cap = static_cast<int>(left / static_cast<long long>(remaining));
    break;
  }
  for (int& width : widths) width = std::min(width, cap);
  return widths;
}

// Example: 96 dpi gives 4 and 144 dpi gives 6, and higher DPIs stay at 6, which bounds the
// symbol's drawn size.
int qrModuleSize(int dpi) { return std::clamp(scale(4, dpi), 4, 6); }

// Only dark modules become squares, and the light ones are left to the background. Example: n = 21
// with u = 4 gives a side of 116. In a 164-wide box the first module starts at 24 + 16 = 40 from
// box.x.
std::vector<Rect> qrModuleRects(const QrCode& symbol, const Rect& box, int dpi) {
  std::vector<Rect> squares;
  const int n = symbol.size();
  if (n == 0) return squares;
  const int u = qrModuleSize(dpi);
  const int side = (n + 8) * u;  // the symbol with its quiet zone of four modules each side
  const int left = box.x + (box.width - side) / 2 + 4 * u;
  const int top = box.y + (box.height - side) / 2 + 4 * u;
  for (int row = 0; row < n; ++row) {
    for (int column = 0; column < n; ++column) {
      if (symbol.dark(row, column)) squares.push_back({left + column * u, top + row * u, u, u});
    }
  }
  return squares;
}

}  // namespace dorivo
