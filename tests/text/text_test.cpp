/*
 * Tests the conversions between UTF-8 and UTF-16. toWide must decode each well-formed sequence and
 * refuse every ill-formed one with a plain runtime_error carrying kBadUtf8, never a JsonError.
 * toUtf8 must encode every scalar value and refuse an unpaired surrogate with a JsonError. Two
 * exhaustive tests back the hand-picked cases: one tries every lead and second byte against the
 * well-formed ranges, the other round-trips all scalar values through both functions.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "text/json.h"

namespace dorivo {
namespace {

// The exact message every toWide failure must carry.
const char* const kBadUtf8 = "UTF-8 の文字が不正です";

// Writes bytes from 0x80 upward and NUL as numbers, so no string literal escapes are needed; each
// value should lie in 0x00..0xFF.
std::string bytesOf(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(ToWide, DecodesTheBoundariesOfEachSequenceLength) {
  struct Case {
    std::string utf8;
    std::u16string expected;
  };
  // Each sequence length appears at its smallest and largest value, with D7FF and E000 on either
  // side of the surrogate gap. A four-byte sequence becomes a pair, e.g. U+1F600: 0x1F600 -
  // 0x10000 = 0xF600, whose top ten bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
  const Case cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {bytesOf({0x7F}), u"\x7F"},
      {bytesOf({0xC2, 0x80}), u"\x80"},
      {bytesOf({0xDF, 0xBF}), u"\x7FF"},
      {bytesOf({0xE0, 0xA0, 0x80}), u"\x800"},
      {bytesOf({0xED, 0x9F, 0xBF}), u"\xD7FF"},
      {bytesOf({0xEE, 0x80, 0x80}), u"\xE000"},
      {bytesOf({0xEF, 0xBF, 0xBF}), u"\xFFFF"},
      {bytesOf({0xEF, 0xBB, 0xBF}), u"\xFEFF"},
      {bytesOf({0xF0, 0x90, 0x80, 0x80}), u"\xD800\xDC00"},
      {bytesOf({0xF0, 0x9F, 0x98, 0x80}), u"\xD83D\xDE00"},
      {bytesOf({0xF4, 0x8F, 0xBF, 0xBF}), u"\xDBFF\xDFFF"},
      {"設定 ok", u"設定 ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(toWide(c.utf8), c.expected);
  }
}

TEST(ToWide, RejectsEveryIllFormedSequence) {
  const std::string cases[] = {
      bytesOf({0x80}),                          // stray continuation
      bytesOf({0xBF}),
      bytesOf({0x61, 0x80, 0x62}),
      bytesOf({0xC0, 0x80}),                    // overlong NUL
      bytesOf({0xC1, 0xBF}),                    // overlong 2-byte
      bytesOf({0xE0, 0x80, 0x80}),              // overlong 3-byte
      bytesOf({0xE0, 0x9F, 0xBF}),
      bytesOf({0xF0, 0x80, 0x80, 0x80}),        // overlong 4-byte
      bytesOf({0xF0, 0x8F, 0xBF, 0xBF}),
      bytesOf({0xED, 0xA0, 0x80}),              // encoded surrogates
      bytesOf({0xED, 0xBF, 0xBF}),
      bytesOf({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}),  // CESU-8 pair
      bytesOf({0xF4, 0x90, 0x80, 0x80}),        // above U+10FFFF
      bytesOf({0xF5, 0x80, 0x80, 0x80}),
      bytesOf({0xF7, 0xBF, 0xBF, 0xBF}),
      bytesOf({0xF8, 0x88, 0x80, 0x80, 0x80}),  // old 5- and 6-byte forms
      bytesOf({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}),
      bytesOf({0xFE}),
      bytesOf({0xFF}),
      bytesOf({0xC2}),                          // truncated at the end
      bytesOf({0x61, 0x62, 0xE3, 0x81}),
      bytesOf({0xF0, 0x9F, 0x98}),
      bytesOf({0xC2, 0x41}),                    // lead followed by a non-continuation
      bytesOf({0xE3, 0x41, 0x81}),
      bytesOf({0xE3, 0x81, 0x41}),
      bytesOf({0xF0, 0x9F, 0x41, 0x80}),
      bytesOf({0xF0, 0x9F, 0x98, 0xC0}),
      bytesOf({0xE3, 0x81, 0x82, 0x82}),        // one continuation too many
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    // JsonError is caught first because it derives from runtime_error, whose handler would
    // otherwise catch it too.
    try {
      toWide(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError&) {
      ADD_FAILURE() << "a conversion failure is not a JSON shape error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), kBadUtf8);
    }
  }
}

// The well-formed ranges of the first two bytes, as Unicode tabulates them; the remaining bytes
// of a sequence are always 80..BF.
struct LeadRule {
  // Both ranges are inclusive; length is the whole sequence in bytes.
  unsigned lead_low, lead_high, second_low, second_high, length;
};
constexpr LeadRule kWellFormed[] = {
    {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3}, {0xE1, 0xEC, 0x80, 0xBF, 3},
    {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3}, {0xF0, 0xF0, 0x90, 0xBF, 4},
    {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

TEST(ToWide, AcceptsExactlyTheWellFormedLeadAndSecondBytes) {
  int accepted = 0;
  // Every lead from 0x80 to 0xFF against every second byte. Leads without a rule (80..C1, F5..FF)
  // are tried as two bytes alone and must always fail.
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    const LeadRule* rule = nullptr;
    for (const LeadRule& r : kWellFormed) {
      // The ranges do not overlap, so at most one rule matches.
      if (lead >= r.lead_low && lead <= r.lead_high) rule = &r;
    }
    for (unsigned second = 0; second <= 0xFF; ++second) {
      std::string bytes = bytesOf({lead, second});
      // Padding with valid continuation bytes up to the full length leaves the first two bytes as
      // the only thing that decides.
      if (rule != nullptr) bytes.append(rule->length - 2, '\x80');
      const bool expected =
          rule != nullptr && second >= rule->second_low && second <= rule->second_high;
      bool ok = true;
      try {
        toWide(bytes);
      } catch (const std::runtime_error&) {
        ok = false;
      }
      if (ok != expected) ADD_FAILURE() << std::hex << "lead " << lead << " second " << second;
      accepted += ok ? 1 : 0;
    }
  }
  // 30 two-byte leads x 64, plus the three- and four-byte leads with their second-byte ranges.
  EXPECT_EQ(accepted, 30 * 64 + 32 + 12 * 64 + 32 + 2 * 64 + 48 + 3 * 64 + 16);
}

TEST(ToUtf8, RoundTripsEveryScalarValue) {
  std::u16string all;
  std::size_t utf8Length = 0;
  // 0x110000 code points minus the 2048 surrogates leave 1112064 scalar values. Those below
  // 0x10000 take one unit and the rest a pair, e.g. 0x10000 gives D800 DC00. The expected UTF-8
  // length counts 1 byte below 0x80, 2 below 0x800, 3 below 0x10000 and 4 above.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all.push_back(static_cast<char16_t>(cp));
      utf8Length += cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
    } else {
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      utf8Length += 4;
    }
  }
  const std::string utf8 = toUtf8(all);
  EXPECT_EQ(utf8.size(), utf8Length);
  // EXPECT_TRUE reports only the expression on failure, where EXPECT_EQ would print both strings
  // of over a million units.
  EXPECT_TRUE(toWide(utf8) == all);
}

TEST(ToUtf8, EncodesKnownValues) {
  EXPECT_EQ(toUtf8(u""), "");
  // NUL is encoded as the single byte 0, not the overlong C0 80.
  EXPECT_EQ(toUtf8(std::u16string(u"a\0", 2)), std::string("a\0", 2));
  // 0xE9 is 00011 101001 in bits, giving 110 00011 and 10 101001: C3 A9.
  EXPECT_EQ(toUtf8(u"\xE9"), bytesOf({0xC3, 0xA9}));
  EXPECT_EQ(toUtf8(u"設定"), "設定");
  EXPECT_EQ(toUtf8(u"\xFFFF"), bytesOf({0xEF, 0xBF, 0xBF}));
  EXPECT_EQ(toUtf8(u"\xD83D\xDE00"), bytesOf({0xF0, 0x9F, 0x98, 0x80}));
  EXPECT_EQ(toUtf8(u"\xDBFF\xDFFF"), bytesOf({0xF4, 0x8F, 0xBF, 0xBF}));
}

TEST(ToUtf8, RejectsUnpairedSurrogatesAsJsonError) {
  // A lone high half, a lone low half, a high half at the end, a high half before a letter, an
  // inverted pair, two high halves, a low half between letters, and a valid pair followed by an
  // extra low half.
  const std::u16string cases[] = {
      u"\xD800",       u"\xDFFF",        u"a\xD83D",       u"\xD83D" u"a",
      u"\xDE00\xD83D", u"\xD83D\xD83D",  u"x\xDC00y",      u"\xD83D\xDE00\xDE00",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW(toUtf8(cases[i]), JsonError);
  }
}

}  // namespace
}  // namespace dorivo
