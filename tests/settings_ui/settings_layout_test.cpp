#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "settings_ui/settings_layout.h"

namespace dorivo {
namespace {

TEST(SettingsLayout, ScaleRoundsToNearestWithHalvesAwayFromZero) {
  struct Row {
    int value, dpi, expected;
  };
  const Row rows[] = {
      {10, 96, 10},  {10, 144, 15}, {1, 144, 2},   {3, 120, 4},    {76, 120, 95},
      {12, 168, 21}, {-12, 144, -18}, {-1, 144, -2}, {164, 144, 246}, {0, 192, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.value) + " at " + std::to_string(row.dpi));
    EXPECT_EQ(scale(row.value, row.dpi), row.expected);
  }
}

TEST(SettingsLayout, EveryControlTheUserWorksHasItsOwnAccessKeyOnItsPage) {
  EXPECT_EQ(accessKey(u"保存(&S)"), u'S');
  EXPECT_EQ(accessKey(u"使う(&u)"), u'U');
  EXPECT_EQ(accessKey(u"A&&B"), 0);
  EXPECT_EQ(accessKey(u"A&&B(&x)"), u'X');
  EXPECT_EQ(accessKey(u"末尾&"), 0);
  // Buttons and check boxes by their own text; the fields by the label just before them, which
  // hands the focus on to them.
  const int labels[] = {control::dockLabel, control::portLabel, control::lanPortLabel, control::keyFilterLabel};
  for (int page = 0; page < kTabCount; ++page) {
    std::u16string seen;
    for (int index = 1; index < kControlCount; ++index) {
      const ControlSpec& spec = kControls[static_cast<std::size_t>(index)];
      if (spec.page != page) continue;
      const bool acted = spec.kind == ControlKind::Button || spec.kind == ControlKind::CheckBox ||
                         std::find(std::begin(labels), std::end(labels), index) != std::end(labels);
      SCOPED_TRACE(index);
      const char16_t key = accessKey(spec.text);
      if (!acted) {
        EXPECT_EQ(key, 0);
        continue;
      }
      EXPECT_NE(key, 0);
      EXPECT_EQ(seen.find(key), std::u16string::npos) << "the letter is taken on the page already";
      seen += key;
    }
  }
  EXPECT_EQ(kControls[control::dockLabel + 1].kind, ControlKind::ReadOnlyEdit);
  EXPECT_EQ(kControls[control::portLabel + 1].kind, ControlKind::NumberEdit);
  EXPECT_EQ(kControls[control::lanPortLabel + 1].kind, ControlKind::NumberEdit);
  EXPECT_EQ(kControls[control::keyFilterLabel + 1].kind, ControlKind::ChoiceBox);  // put before the list
}

TEST(SettingsLayout, AltAndALetterPressesAButtonOrFocusesTheLabelledField) {
  struct Row {
    int page;
    char16_t letter;
    AccessKeyTarget expected;
  };
  const Row rows[] = {
      {0, u'U', {control::useCheck, true}},     {0, u'a', {control::dockEdit, false}},
      {0, u'C', {control::copyButton, true}},   {1, u'F', {control::keyFilter, false}},
      {1, u'R', {control::registerButton, true}}, {3, u'P', {control::portEdit, false}},
      {3, u'L', {control::lanPortEdit, false}}, {3, u'S', {control::portSave, true}},
      {3, u'V', {control::lanPortSave, true}},  {3, u'K', {control::newKeyButton, true}},
      {3, u'W', {control::autostartCheck, true}},
      {1, u'C', {}},  // the copy button is on another page
      {2, u'Q', {}},
      {0, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.page) + " " + std::to_string(row.letter));
    EXPECT_EQ(accessKeyTarget(row.page, row.letter), row.expected);
  }
}

TEST(SettingsLayout, WindowSizesFollowTheDpi) {
  EXPECT_EQ(initialWindowSize(96), (Size{560, 520}));
  EXPECT_EQ(initialWindowSize(144), (Size{840, 780}));
  EXPECT_EQ(minimumWindowSize(96), (Size{520, 510}));
  EXPECT_EQ(minimumWindowSize(144), (Size{780, 765}));
}

TEST(SettingsLayout, ControlTableHasFourPagesOfTheirGroups) {
  // tools 1-7, keys 8-12, iPad 13-20, others 21-32; the tab control belongs to none; the keys
  // page's filter and its label come after the others, keeping every other control's id.
  const int firstOfPage[kTabCount + 1] = {1, 8, 13, 21, control::keyFilterLabel};
  EXPECT_EQ(kControls[control::keyFilterLabel].page, 1);
  EXPECT_EQ(kControls[control::keyFilter].page, 1);
  EXPECT_EQ(kControls[control::keyFilter].kind, ControlKind::ChoiceBox);
  EXPECT_EQ(control::keyFilter + 1, kControlCount);
  EXPECT_EQ(kControls[0].kind, ControlKind::Tabs);
  EXPECT_EQ(kControls[0].page, -1);
  for (int page = 0; page < kTabCount; ++page) {
    for (int index = firstOfPage[page]; index < firstOfPage[page + 1]; ++index) {
      SCOPED_TRACE(index);
      EXPECT_EQ(kControls[static_cast<std::size_t>(index)].page, page);
    }
  }
  EXPECT_EQ(kControls[control::qrView].kind, ControlKind::QrView);
  EXPECT_EQ(kControls[control::keyBox].kind, ControlKind::HotKeyBox);
  EXPECT_EQ(kControls[control::portEdit].kind, ControlKind::NumberEdit);
  EXPECT_EQ(kControls[control::lanPortEdit].kind, ControlKind::NumberEdit);
}

TEST(SettingsLayout, TitleAndVersionLabel) {
  EXPECT_EQ(windowTitle("Dorivo"), u"Dorivo の設定");
  EXPECT_EQ(windowTitle("Dorivo", true), u"Dorivo の設定（ポータブル版）");
  EXPECT_EQ(versionText("Dorivo", "0.1.2"), u"Dorivo 0.1.2");
  EXPECT_EQ(versionText("Dorivo", ""), u"Dorivo");
}

// A tab control's display area as Windows reports it: a few pixels of border and a row of tabs.
TabDisplay displayFor(Size client, int dpi) {
  const Rect tabs = tabsRect(client, dpi);
  return {scale(4, dpi), scale(25, dpi), tabs.width - scale(4, dpi), tabs.height - scale(4, dpi)};
}

// Each side is rounded on its own, so neighbours may share one pixel row at some DPIs (at 120 DPI
// the privacy note ends one pixel below the version label's top); more than that is a fault.
bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width - 1 && b.x < a.x + a.width - 1 && a.y < b.y + b.height - 1 &&
         b.y < a.y + a.height - 1;
}

TEST(SettingsLayout, AtTheMinimumSizeEveryPageFitsWithoutOverlaps) {
  // The client area of a window at its minimum size, with room taken by a frame and caption.
  for (int dpi : {96, 120, 144, 192}) {
    SCOPED_TRACE(dpi);
    const Size minimum = minimumWindowSize(dpi);
    const Size client{minimum.width - scale(16, dpi), minimum.height - scale(39, dpi)};
    const TabDisplay display = displayFor(client, dpi);
    const PageArea page = pageArea(display, dpi);
    const auto rects = controlRects(client, display, dpi);
    for (int a = 1; a < kControlCount; ++a) {
      SCOPED_TRACE(a);
      const Rect& rect = rects[static_cast<std::size_t>(a)];
      EXPECT_GT(rect.width, 0);
      EXPECT_GT(rect.height, 0);
      EXPECT_GE(rect.x, page.x);
      EXPECT_GE(rect.y, page.y);
      EXPECT_LE(rect.x + rect.width, page.x + page.width);
      EXPECT_LE(rect.y + rect.height, page.y + page.height);
      for (int b = a + 1; b < kControlCount; ++b) {
        if (kControls[static_cast<std::size_t>(a)].page != kControls[static_cast<std::size_t>(b)].page) continue;
        SCOPED_TRACE(b);
        EXPECT_FALSE(overlap(rect, rects[static_cast<std::size_t>(b)]));
      }
    }
  }
}

TEST(SettingsLayout, ControlsSitAtTheirPlacesOnThePage) {
  const Size client{824, 741};
  const TabDisplay display{6, 36, 798, 715};
  const int dpi = 144;
  const auto rects = controlRects(client, display, dpi);
  // m = 15, p = 18: the page starts at 15 + 6 + 18 and is 792 - 36 wide, 679 - 36 high.
  const PageArea page = pageArea(display, dpi);
  EXPECT_EQ(page.x, 39);
  EXPECT_EQ(page.y, 69);
  EXPECT_EQ(page.width, 756);
  EXPECT_EQ(page.height, 643);
  struct Row {
    int index;
    Rect expected;
  };
  const Row rows[] = {
      {control::tabs, {15, 15, 794, 711}},
      {control::dockEdit, {39, 69 + 243, 756 - 12 - 114, 39}},
      {control::copyButton, {39 + 756 - 114, 69 + 243, 114, 39}},
      {control::howtoEdit, {39, 69 + 300, 756, 643 - 348}},
      {control::keyFilterLabel, {39, 69 + 6, 126, 32}},
      {control::keyFilter, {39 + 132, 69, 360, 39}},
      {control::keyList, {39, 69 + 51, 756, 643 - 102 - 51}},
      {control::keyBox, {39, 69 + 643 - 87, 756 - 2 * (114 + 12), 39}},
      {control::registerButton, {39 + 756 - 2 * 114 - 12, 69 + 643 - 87, 114, 39}},
      {control::qrView, {39, 69 + 183, 246, 246}},
      {control::ipadCode, {39 + 246 + 21, 69 + 237, 756 - 267, 68}},
      {control::portNote, {39 + 263, 69 + 102, 756 - 263, 36}},
      {control::versionLabel, {39, 69 + 643 - 33, 756, 33}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(rects[static_cast<std::size_t>(row.index)], row.expected);
  }
}

TEST(SettingsLayout, ATooSmallPageGivesZeroSizesNotNegativeOnes) {
  const auto rects = controlRects({30, 30}, {2, 20, 4, 6}, 96);
  for (const Rect& rect : rects) {
    EXPECT_GE(rect.width, 0);
    EXPECT_GE(rect.height, 0);
  }
  EXPECT_EQ(rects[control::howtoEdit].height, 0);
  EXPECT_EQ(rects[control::toolList].width, 0);
}

TEST(SettingsLayout, ColumnWidths) {
  const ColumnWidths at96 = columnWidths(452, 96);
  EXPECT_EQ(at96.tools, (std::array<int, 2>{317, 110}));
  EXPECT_EQ(at96.ipad, (std::array<int, 1>{428}));
  // 434 × 22, 27, 24 and 26 per cent, rounded down: less than the whole, for the scroll bar.
  EXPECT_EQ(at96.keys, (std::array<int, 4>{95, 117, 104, 112}));
  const ColumnWidths narrow = columnWidths(10, 144);
  EXPECT_EQ(narrow.tools, (std::array<int, 2>{0, 165}));
  EXPECT_EQ(narrow.ipad, (std::array<int, 1>{0}));
  EXPECT_EQ(narrow.keys, (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(SettingsLayout, KeyColumnsFitTheirContents) {
  struct Row {
    const char* name;
    std::vector<int> wanted;
    int room;
    std::vector<int> expected;
  };
  const Row rows[] = {
      // Room to spare: every column whole, the action column takes the rest.
      {"roomy", {60, 180, 90, 70}, 500, {60, 280, 90, 70}},
      {"exact", {60, 180, 90, 70}, 400, {60, 180, 90, 70}},
      // Short of room: the short key and status columns stay whole, the long names share.
      {"tight", {150, 250, 90, 70}, 400, {120, 120, 90, 70}},
      {"one long", {60, 500, 90, 70}, 400, {60, 180, 90, 70}},
      {"none", {60, 180, 90, 70}, 0, {0, 0, 0, 0}},
      {"negative wish", {-5, 10}, 30, {0, 30}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fitColumns(row.wanted, row.room, 1), row.expected);
  }
  EXPECT_EQ(keyColumnsRoom(452, 96), 428);
  EXPECT_EQ(keyColumnsRoom(10, 144), 0);
}

TEST(SettingsLayout, QrModulesAreFourToSixPixels) {
  const std::pair<int, int> rows[] = {{72, 4}, {96, 4}, {120, 5}, {144, 6}, {192, 6}, {288, 6}};
  for (const auto& [dpi, expected] : rows) {
    SCOPED_TRACE(dpi);
    EXPECT_EQ(qrModuleSize(dpi), expected);
  }
}

TEST(SettingsLayout, QrSymbolIsCentredWithItsQuietZone) {
  // 29 bytes: version 3, 29 modules. At 96 DPI the 37-module square is 148 pixels, centred in
  // the 164-pixel control: 8 pixels of margin plus 16 of quiet zone before the first module.
  const QrCode symbol = encodeQr("http://192.168.100.200:47821/");
  ASSERT_EQ(symbol.size(), 29);
  const Rect box{10, 20, 164, 164};
  const std::vector<Rect> squares = qrModuleRects(symbol, box, 96);
  std::size_t dark = 0;
  for (std::uint8_t module : symbol.modules()) dark += module;
  ASSERT_EQ(squares.size(), dark);
  // The finder patterns' corners are dark: top left, top right and bottom left.
  EXPECT_EQ(squares.front(), (Rect{10 + 24, 20 + 24, 4, 4}));
  EXPECT_NE(std::find(squares.begin(), squares.end(), Rect{10 + 24 + 28 * 4, 20 + 24, 4, 4}), squares.end());
  EXPECT_EQ(squares.back().y, 20 + 24 + 28 * 4);
  for (const Rect& square : squares) {
    EXPECT_GE(square.x, 10 + 24);
    EXPECT_LE(square.x + 4, 10 + 24 + 29 * 4);
    EXPECT_GE(square.y, 20 + 24);
    EXPECT_LE(square.y + 4, 20 + 24 + 29 * 4);
  }
  // At 144 DPI: 6-pixel modules, 222 pixels in a 246-pixel box.
  const std::vector<Rect> large = qrModuleRects(symbol, {0, 0, 246, 246}, 144);
  EXPECT_EQ(large.front(), (Rect{12 + 24, 12 + 24, 6, 6}));
  EXPECT_TRUE(qrModuleRects(QrCode{}, box, 96).empty());
}

}  // namespace
}  // namespace dorivo
