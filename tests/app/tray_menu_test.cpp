#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tray_menu.h"

namespace dorivo {
namespace {

Catalogue catalogueOf(std::initializer_list<std::pair<std::string, std::string>> tools) {
  Catalogue catalogue;
  for (const auto& [id, name] : tools) {
    Tool tool;
    tool.name = name;
    tool.dock = "/dock.html";
    tool.view = "/view.html";
    catalogue.emplace(id, tool);
  }
  return catalogue;
}

TEST(TrayMenu, NoToolGivesAGreyedCopyItem) {
  TrayMenuContents contents = trayMenuContents({});
  EXPECT_EQ(contents.copy, TrayMenuContents::Copy::Greyed);
  EXPECT_TRUE(contents.tools.empty());
}

TEST(TrayMenu, OneToolIsCopiedDirectly) {
  TrayMenuContents contents = trayMenuContents(catalogueOf({{"pen", "Pen & Ink"}}));
  EXPECT_EQ(contents.copy, TrayMenuContents::Copy::Direct);
  ASSERT_EQ(contents.tools.size(), 1u);
  EXPECT_EQ(contents.tools[0].id, "pen");
  EXPECT_EQ(contents.tools[0].text, u"OBS に貼る住所をコピー(&C)");
}

TEST(TrayMenu, EveryFixedItemHasItsOwnAccessKey) {
  // Alt-less, as in every Windows menu: the underlined letter picks the item.
  std::u16string keys;
  for (std::u16string_view text : {kMenuOpenSettingsText, kMenuCopyText, kMenuQuitText}) {
    SCOPED_TRACE(keys.size());
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4, 2), u"(&");
    EXPECT_EQ(text.back(), u')');
    const char16_t key = text[text.size() - 2];
    EXPECT_TRUE(key >= u'A' && key <= u'Z');
    EXPECT_EQ(keys.find(key), std::u16string::npos);
    keys += key;
  }
  EXPECT_EQ(kMenuOpenSettingsText.substr(0, 5), u"設定を開く");
  EXPECT_EQ(kMenuQuitText.substr(0, 3), u"終わる");
}

TEST(TrayMenu, SeveralToolsAreListedInIdOrderWithAmpersandsDoubled) {
  // A disabled tool is part of the catalogue all the same and is listed.
  Catalogue catalogue = catalogueOf({{"zeta", "C"}, {"alpha", "A&B"}, {"mid", "&&x&"}, {"b2", "描く"}});
  TrayMenuContents contents = trayMenuContents(catalogue);
  EXPECT_EQ(contents.copy, TrayMenuContents::Copy::Submenu);
  ASSERT_EQ(contents.tools.size(), 4u);
  const std::pair<std::string, std::u16string> expected[] = {
      {"alpha", u"A&&B"}, {"b2", u"描く"}, {"mid", u"&&&&x&&"}, {"zeta", u"C"}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(contents.tools[i].id, expected[i].first);
    EXPECT_EQ(contents.tools[i].text, expected[i].second);
  }
}

TEST(TrayMenu, ChosenItemMapsToItsCommand) {
  const std::vector<std::string> targets{"alpha", "zeta"};
  struct Row {
    unsigned item;
    TrayMenuChoice::Kind kind;
    std::string tool;
  };
  const Row rows[] = {
      {0, TrayMenuChoice::Kind::Nothing, ""},
      {1, TrayMenuChoice::Kind::OpenSettings, ""},
      {2, TrayMenuChoice::Kind::Quit, ""},
      {3, TrayMenuChoice::Kind::Copy, "alpha"},
      {4, TrayMenuChoice::Kind::Copy, "zeta"},
      {5, TrayMenuChoice::Kind::Nothing, ""},
      {0xffffffffu, TrayMenuChoice::Kind::Nothing, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.item);
    TrayMenuChoice choice = trayMenuChoice(row.item, targets);
    EXPECT_EQ(choice.kind, row.kind);
    EXPECT_EQ(choice.toolId, row.tool);
  }
  EXPECT_EQ(trayMenuChoice(3, {}).kind, TrayMenuChoice::Kind::Nothing);
}

}  // namespace
}  // namespace dorivo
