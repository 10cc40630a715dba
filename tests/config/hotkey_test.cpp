#include "config/hotkey.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "text/json.h"

namespace dorivo {
namespace {

HotKey read(const std::u16string& text) {
  JsonReader reader(text);
  const HotKey hotKey = readHotKey(reader);
  reader.expectEnd();
  return hotKey;
}

TEST(HotKeyJson, FiveMembersInFixedOrder) {
  EXPECT_EQ(hotKeyJson({modControl | modShift, 65}),
            R"({"ctrl":true,"alt":false,"shift":true,"win":false,"vk":65})");
  EXPECT_EQ(hotKeyJson({modAlt | modWin, 254}),
            R"({"ctrl":false,"alt":true,"shift":false,"win":true,"vk":254})");
}

TEST(ReadHotKey, AnyMemberOrderWritesBackInFixedOrder) {
  const HotKey hotKey = read(uR"({"vk":65,"ctrl":true,"alt":false,"shift":false,"win":false})");
  EXPECT_EQ(hotKey, (HotKey{modControl, 65}));
  EXPECT_EQ(hotKeyJson(hotKey), R"({"ctrl":true,"alt":false,"shift":false,"win":false,"vk":65})");
  EXPECT_EQ(read(u" { \"win\" : true , \"shift\":true,\"alt\":true,\"ctrl\":true,\"vk\":8 } "),
            (HotKey{modControl | modAlt | modShift | modWin, 8}));
  // Shift alone is a valid stored binding, though not a usable new one.
  const HotKey shiftOnly = read(uR"({"ctrl":false,"alt":false,"shift":true,"win":false,"vk":65})");
  EXPECT_EQ(shiftOnly, (HotKey{modShift, 65}));
  EXPECT_FALSE(isUsableHotKey(shiftOnly));
}

TEST(ReadHotKey, RejectsEveryOtherShape) {
  const std::u16string cases[] = {
      uR"({"ctrl":true,"alt":false,"shift":false,"vk":65})",
      uR"({"ctrl":true,"alt":false,"shift":false,"win":false,"vk":65,"x":1})",
      uR"({"ctrl":true,"alt":false,"shift":false,"win":false,"meta":false})",
      uR"({"ctrl":true,"alt":false,"shift":false,"win":false,"vk":65.0})",
      uR"({"ctrl":true,"alt":false,"shift":false,"win":false,"vk":-1})",
      uR"({"ctrl":true,"alt":false,"shift":false,"win":false,"vk":6.5e1})",
      uR"({"ctrl":true,"ctrl":true,"shift":false,"win":false,"vk":65})",
      uR"({"ctrl":false,"alt":false,"shift":false,"win":false,"vk":65})",
      uR"({"ctrl":1,"alt":false,"shift":false,"win":false,"vk":65})",
      uR"({"ctrl":true,"alt":false,"shift":false,"win":false,"vk":"65"})",
      uR"({"ctrl":true,"alt":false,"shift":false,"win":false,"vk":16})",
      uR"({"ctrl":true,"alt":false,"shift":false,"win":false,"vk":4294967296})",
      uR"({})",
      uR"([])",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    EXPECT_THROW(read(text), JsonError);
  }
}

TEST(IsValidVirtualKey, Table) {
  const struct {
    std::uint32_t vk;
    bool valid;
  } cases[] = {
      {7, false},   {8, true},    {15, true},   {16, false},  {17, false},  {18, false},
      {19, true},   {90, true},   {91, false},  {92, false},  {93, true},   {159, true},
      {160, false}, {165, false}, {166, true},  {228, true},  {229, false}, {230, true},
      {231, false}, {232, true},  {254, true},  {255, false}, {0, false},   {65536 + 65, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vk);
    EXPECT_EQ(isValidVirtualKey(c.vk), c.valid);
  }
}

TEST(IsUsableHotKey, Table) {
  const struct {
    HotKey hotKey;
    bool usable;
  } cases[] = {
      {{modControl, 65}, true},
      {{modAlt, 65}, true},
      {{modAlt | modShift | modWin, 65}, true},
      {{modShift, 65}, false},
      {{modWin, 65}, false},
      {{modShift | modWin, 65}, false},
      {{modControl | modNoRepeat, 65}, false},
      {{modControl | 0x10, 65}, false},
      {{modControl, 16}, false},
      {{modControl, 255}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hotKeyJson(c.hotKey));
    EXPECT_EQ(isUsableHotKey(c.hotKey), c.usable);
  }
}

TEST(HotKeyLabel, Table) {
  const struct {
    HotKey hotKey;
    const char* label;
  } cases[] = {
      {{modControl | modAlt, 0x41}, "Ctrl+Alt+A"},
      {{modControl, 0x71}, "Ctrl+F2"},
      {{modAlt, 0x65}, "Alt+Num 5"},
      {{modAlt, 0x0C}, "Alt+Clear"},  // the keypad's 5 with Num Lock off is another key
      {{modControl | modWin, 0x31}, "Ctrl+Win+1"},
      {{modWin | modShift | modAlt | modControl, 0x5A}, "Ctrl+Alt+Shift+Win+Z"},
      {{modShift, 0x87}, "Shift+F24"},
      {{modAlt, 0x70}, "Alt+F1"},
      {{modAlt, 0x60}, "Alt+Num 0"},
      {{modAlt, 0x30}, "Alt+0"},
      {{modControl, 0x0A}, "Ctrl+VK 10"},  // a valid code that no layout names
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(hotKeyLabel(c.hotKey), c.label);
  }
}

TEST(HotKeyLabel, OtherKeysAreNamedByTheLayout) {
  // The name itself depends on the keyboard layout; it is never the numeric fallback for
  // keys every layout names.
  for (const std::uint32_t vk : {0x08u, 0x0Du, 0x20u, 0x25u, 0x2Eu}) {
    SCOPED_TRACE(vk);
    const std::string label = hotKeyLabel({modControl, vk});
    EXPECT_TRUE(label.starts_with("Ctrl+")) << label;
    EXPECT_GT(label.size(), 5u);
    EXPECT_EQ(label.find("VK "), std::string::npos) << label;
  }
}

TEST(HotKeyLabel, NoTwoKeysAreShownAlike) {
  // The settings list and the key field show only the label: two bindings shown alike could not
  // be told apart. Checked on Dorivo's own names; on Windows the names come from the keyboard
  // layout, and Wine's table gives some keys sharing a scan code the same name.
#ifdef _WIN32
  GTEST_SKIP() << "key names come from the system's layout";
#endif
  std::map<std::string, std::uint32_t> shown;
  for (std::uint32_t vk = 0; vk < 256; ++vk) {
    if (!isValidVirtualKey(vk)) continue;
    const auto [earlier, added] = shown.emplace(hotKeyLabel({modControl, vk}), vk);
    EXPECT_TRUE(added) << earlier->first << ": " << earlier->second << " and " << vk;
  }
}

}  // namespace
}  // namespace dorivo
