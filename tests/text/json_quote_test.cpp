/*
 * jsonQuote wraps text in double quotes and escapes only bytes below 0x20, the quote and the
 * backslash. Every other byte, including 0x7F, '/' and bytes that are not UTF-8, passes through
 * unchanged. The last test feeds the output back through JsonReader to show it reads back as the
 * same text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

TEST(JsonQuote, EscapesOnlyControlBytesQuoteAndBackslash) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"\n\t\r", R"("\u000a\u0009\u000d")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x1F\x08\x0C", R"("\u001f\u0008\u000c")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"/dock.html", R"("/dock.html")"},
      {"\x7F", "\"\x7F\""},
      {"設定ファイル", "\"設定ファイル\""},
      {"\xFF\x80", "\"\xFF\x80\""},  // not validated: bytes pass unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(jsonQuote(c.text), c.expected);
  }
}

TEST(JsonQuote, EveryControlByteTakesTheSixCharacterForm) {
  for (int b = 0; b < 0x20; ++b) {
    char expected[16];
    std::snprintf(expected, sizeof expected, "\"\\u%04x\"", b);
    EXPECT_EQ(jsonQuote(std::string(1, static_cast<char>(b))), expected);
  }
}

TEST(JsonQuote, OutputReadsBackUnchanged) {
  std::string everyAscii;
  for (int b = 0; b < 0x80; ++b) everyAscii.push_back(static_cast<char>(b));
  const std::string cases[] = {
      "", "plain", everyAscii, "改行\nと\"引用\"と\\", "\xF0\x9F\x98\x80 emoji", "\\u0041",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    const std::u16string wide = toWide(jsonQuote(text));
    JsonReader reader(wide);
    EXPECT_EQ(toUtf8(reader.readString()), text);
    reader.expectEnd();
  }
}

}  // namespace
}  // namespace dorivo
