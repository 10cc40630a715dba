/*
 * displayText turns bytes into UTF-16 for display. Valid UTF-8 is decoded, and otherwise each byte
 * becomes the code unit of the same value: 0xE8 becomes U+00E8, and an unfinished sequence's bytes
 * come out one unit each.
 */
#include "text/display_text.h"

#include <gtest/gtest.h>

namespace dorivo {
namespace {

TEST(DisplayText, UtfEightAsItIsAndAnythingElseByteForByte) {
  struct Row {
    const char* name;
    std::string bytes;
    std::u16string shown;
  };
  const Row rows[] = {
      {"Japanese", "ポート 47830 は使えません", u"ポート 47830 は使えません"},
      {"empty", "", u""},
      {"a system message in a legacy code page", "Acc\xe8s refus\xe9", u"Acc\u00e8s refus\u00e9"},
      {"a cut-off sequence keeps what came before it", "abc\xe3\x83", u"abc\u00e3\u0083"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(displayText(row.bytes), row.shown);
  }
}

}  // namespace
}  // namespace dorivo
