/*
 * JsonReader walks a UTF-16 text, keeping a position. peek, accept and expect look at one code
 * unit after skipping JSON whitespace. readString, readBool and readUnsigned each read one value,
 * skipValue passes over any value within a nesting limit, and readObject calls a handler with each
 * key while leaving the reader in front of that key's value. Every syntax fault throws JsonError,
 * and callers finish with expectEnd so trailing text is refused. The tests feed literal texts and
 * check the values, positions and throws.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

// Readable traces for UTF-16 inputs.
std::string show(std::u16string_view text) {
  // Printable ASCII is kept as it is, and every other code unit is written as <XXXX> in hex.
  std::string out;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      // Eight bytes hold "<FFFF>" plus the terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "<%04X>", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out;
}

TEST(JsonError, HasTheFixedMessageAndIsARuntimeError) {
  try {
    // expect on empty text has nothing to match, so it must throw.
    JsonReader(u"").expect(u'{');
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // JsonError is caught as a std::runtime_error but must be a JsonError underneath, and it
    // carries a fixed message.
    EXPECT_NE(dynamic_cast<const JsonError*>(&e), nullptr);
    EXPECT_STREQ(e.what(), "JSON の形が不正です");
  }
}

TEST(JsonReader, SkipsOnlyTheFourJsonWhitespaceCharacters) {
  struct Case {
    std::u16string text;
    char16_t peeked;
  };
  // Only space, tab, CR and LF are skipped. Form feed, vertical tab, the no-break and ideographic
  // spaces, the BOM and the line separator all stop peek. Empty or all-whitespace text peeks 0.
  const Case cases[] = {
      {u"", 0},
      {u" \t\r\n", 0},
      {u" \t\r\n x", u'x'},
      {u"\f1", u'\f'},
      {u"\v1", u'\v'},
      {u"\xA0" u"1", 0xA0},      // no-break space
      {u"\x3000" u"1", 0x3000},  // ideographic space
      {u"\xFEFF{}", 0xFEFF},     // a byte order mark is not whitespace to the reader
      {u"\x2028" u"1", 0x2028},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.text));
    JsonReader reader(c.text);
    EXPECT_EQ(reader.peek(), c.peeked);
    EXPECT_EQ(reader.peek(), c.peeked) << "peek consumed something";
  }
}

TEST(JsonReader, AcceptExpectAndExpectEnd) {
  JsonReader reader(u"  [ ]  ");
  // A failed accept consumes nothing, so the '[' is still there for the next call.
  EXPECT_FALSE(reader.accept(u']'));
  EXPECT_TRUE(reader.accept(u'['));
  EXPECT_THROW(reader.expectEnd(), JsonError);
  EXPECT_THROW(reader.expect(u'}'), JsonError);
  reader.expect(u']');
  EXPECT_FALSE(reader.accept(0)) << "the end of the text is not a code unit";
  reader.expectEnd();
  // expectEnd also skips trailing whitespace, so the position ends at the full length, 7.
  EXPECT_EQ(reader.position(), 7u);
}

TEST(JsonReader, ExpectLiteralNeedsTheWholeWord) {
  JsonReader ok(u" null,");
  ok.expectLiteral(u"null");
  EXPECT_EQ(ok.peek(), u',');
  // The literal must match exactly: case-sensitive, complete, and with no gap inside.
  for (const std::u16string text : {u"nul", u"Null", u"nulL", u"", u"n ull"}) {
    SCOPED_TRACE(show(text));
    JsonReader reader(text);
    EXPECT_THROW(reader.expectLiteral(u"null"), JsonError);
  }
}

TEST(JsonReader, ReadStringDecodesEscapesAndKeepsEverythingFromSpaceUp) {
  struct Case {
    std::u16string text;
    std::u16string expected;
  };
  const Case cases[] = {
      {uR"("")", u""},
      {u" \t\"abc\"", u"abc"},
      {uR"("\"\\\/\b\f\n\r\t")", u"\"\\/\b\f\n\r\t"},
      {uR"("\u00e9\u00E9")", u"\xE9\xE9"},
      {uR"("\u0000")", std::u16string(1, u'\0')},
      {uR"("\uFFFF\uabcd")", u"\xFFFF\xABCD"},
      {uR"("\ud83d\ude00")", u"\xD83D\xDE00"},
      {uR"("\ud800")", u"\xD800"},  // lone halves pass here; toUtf8 rejects them
      {uR"("\udc00\ud800")", u"\xDC00\xD800"},
      {u"\" \x7F\x80\xFEFF設定\"", u" \x7F\x80\xFEFF設定"},
      {uR"("a\u0062c")", u"abc"},
      {uR"("/")", u"/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.text));
    JsonReader reader(c.text);
    EXPECT_TRUE(reader.readString() == c.expected);
    EXPECT_EQ(reader.position(), c.text.size());
  }
}

TEST(JsonReader, ReadStringRejectsBadStrings) {
  const std::u16string cases[] = {
      u"",
      u"abc",
      u"'abc'",
      u"\"abc",
      u"\"abc\\\"",
      u"\"abc\\",
      u"\"a\tb\"",     // raw control characters
      u"\"a\nb\"",
      u"\"\x1F\"",
      std::u16string(u"\"\0\"", 3),
      uR"("\x41")",
      uR"("\a")",
      uR"("\U0041")",
      uR"("\')",
      uR"("\u12")",    // fewer than four hex digits before the closing quote
      uR"("\u123")",
      uR"("\u12G4")",
      uR"("\u 123")",
      uR"("\u)",
      uR"("\u123)",
      u"\"\\u00",
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(show(text));
    JsonReader reader(text);
    EXPECT_THROW(reader.readString(), JsonError);
  }
}

TEST(JsonReader, ReadBool) {
  struct Case {
    std::u16string text;
    std::optional<bool> expected;
  };
  // Only lowercase true and false are accepted; "true" in quotes is a string, not a boolean.
  const Case cases[] = {
      {u"true", true}, {u" false", false}, {u"\ntrue ", true},
      {u"tru", std::nullopt}, {u"True", std::nullopt}, {u"null", std::nullopt},
      {u"0", std::nullopt}, {u"\"true\"", std::nullopt}, {u"", std::nullopt},
      {u"fals", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.text));
    JsonReader reader(c.text);
    if (c.expected) {
      EXPECT_EQ(reader.readBool(), *c.expected);
      reader.expectEnd();
    } else {
      EXPECT_THROW(reader.readBool(), JsonError);
    }
  }
}

TEST(JsonReader, ReadUnsignedTakesExactly32BitsAndLeavesTheRestToTheCaller) {
  struct Case {
    std::u16string text;
    std::optional<std::uint32_t> value;  // nullopt: readUnsigned throws
    bool endFollows;                     // whether expectEnd then succeeds
  };
  // readUnsigned stops at the first character that cannot continue the number. A leading 0 ends it
  // at once, so "01" gives 0 and leaves '1' for expectEnd to refuse; '.' and 'e' are left the same
  // way. 4294967295 is the largest value accepted, and no sign is allowed.
  const Case cases[] = {
      {u"0", 0, true},
      {u" 7 ", 7, true},
      {u"8080", 8080, true},
      {u"429496729", 429496729, true},
      {u"4294967295", 4294967295u, true},
      {u"4294967296", std::nullopt, false},
      {u"4294967300", std::nullopt, false},
      {u"42949672950", std::nullopt, false},
      {u"99999999999999999999", std::nullopt, false},
      {u"01", 0, false},
      {u"00", 0, false},
      {u"1.0", 1, false},
      {u"1e3", 1, false},
      {u"-1", std::nullopt, false},
      {u"-0", std::nullopt, false},
      {u"+1", std::nullopt, false},
      {u"", std::nullopt, false},
      {u"x", std::nullopt, false},
      {u"\"1\"", std::nullopt, false},
      {u"\xFF11", std::nullopt, false},  // fullwidth digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c.text));
    JsonReader reader(c.text);
    if (!c.value) {
      EXPECT_THROW(reader.readUnsigned(), JsonError);
      continue;
    }
    EXPECT_EQ(reader.readUnsigned(), *c.value);
    if (c.endFollows) {
      EXPECT_NO_THROW(reader.expectEnd());
    } else {
      EXPECT_THROW(reader.expectEnd(), JsonError);
    }
  }
}

std::u16string nested(int levels, std::u16string_view open, std::u16string_view inner,
                      std::u16string_view close) {
  std::u16string out;
  // Builds levels copies of open, then inner, then the same number of copies of close.
  for (int i = 0; i < levels; ++i) out += open;
  out += inner;
  for (int i = 0; i < levels; ++i) out += close;
  return out;
}

// Runs skipValue(0) and expectEnd as a document reader ignoring a whole value would.
bool scans(std::u16string_view text) {
  try {
    JsonReader reader(text);
    reader.skipValue(0);
    reader.expectEnd();
    return true;
  } catch (const JsonError&) {
    return false;
  }
}

TEST(JsonReader, SkipValueAcceptsEveryKindOfValue) {
  // 32 nested empty arrays pass because the innermost holds nothing. 31 arrays around {} make 32
  // containers with nothing inside the last one.
  const std::u16string cases[] = {
      u"0", u"-0", u"-0.5e-7", u"123", u"1.25", u"1E5", u"1e+5", u"2E-0", u"-12.0e10",
      u"true", u"false", u"null", uR"("a\"b")",
      u"[]", u"[ ]", u"[1,[2,{\"x\":null}]]", u" [ 1 , \"a\" , [ ] , { } ] ",
      u"{}", uR"({"a":{"a":1}})", uR"({"a":1,"A":2})", u"{ \"k\" : [ true , false ] }",
      nested(32, u"[", u"", u"]"),
      nested(31, u"[", u"{}", u"]"),
      nested(31, u"{\"a\":", u"[]", u"}"),
      nested(31, u"[", u"\"deep\"", u"]"),
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(show(text));
    EXPECT_TRUE(scans(text));
  }
}

TEST(JsonReader, SkipValueRejectsBadValues) {
  // Numbers follow JSON's grammar: no leading zero, digits required after '.' and after 'e', no
  // '+', no hex, NaN or Infinity. Repeated keys fail even when one is escaped, as do a second
  // top-level value and a leading BOM. 32 arrays holding 0 fail because the 0 sits inside 32
  // containers, and 100000 levels fail at the same limit.
  const std::u16string cases[] = {
      u"", u" ", u"01", u"01x", u".5", u"1.", u"1e", u"1e+", u"+1", u"-", u"- 1", u"1 .5",
      u"0x10", u"NaN", u"Infinity", u"-Infinity", u"1.e5", u"\xFF11",
      u"[", u"[1", u"[1,]", u"[,1]", u"[1 2]", u"]",
      u"{", u"{,}", uR"({"a":1,})", uR"({"a":1 "b":2})", uR"({"a" 1})", uR"({a:1})",
      uR"({1:1})", uR"({"a"})", uR"({"a":})", uR"({"a":1,"a":2})", uR"({"a":1,"\u0061":2})",
      u"nul", u"tru", u"True", uR"("abc)", u"'a'",
      u"1 2", u"{} {}", u"\xFEFF{}",
      nested(33, u"[", u"", u"]"),
      nested(32, u"[", u"0", u"]"),
      nested(32, u"[", u"{}", u"]"),
      nested(32, u"{\"a\":", u"1", u"}"),
      nested(100000, u"[", u"", u"]"),
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(show(text.substr(0, 40)));
    EXPECT_FALSE(scans(text));
  }
}

TEST(JsonReader, SkipValueCountsTheContainersAroundIt) {
  // The argument counts the containers already open around the value. Any value inside 32 throws,
  // even a scalar, so 31 is the deepest allowed: [] at 32 throws, and [0] at 31 puts the 0 at 32.
  JsonReader scalar(u"1");
  EXPECT_THROW(scalar.skipValue(32), JsonError);
  JsonReader inside(u"1");
  inside.skipValue(31);
  inside.expectEnd();
  JsonReader array(u"[]");
  EXPECT_THROW(array.skipValue(32), JsonError);
  JsonReader nonEmpty(u"[0]");
  EXPECT_THROW(nonEmpty.skipValue(31), JsonError);
}

TEST(JsonReader, SkipValueStopsRightAfterANumber) {
  // In "[-1.5e3,7]" the number takes indices 1 to 6, so position 7 is the comma.
  JsonReader reader(u"[-1.5e3,7]");
  reader.expect(u'[');
  reader.skipValue(1);
  EXPECT_EQ(reader.position(), 7u);
  EXPECT_TRUE(reader.accept(u','));
}

TEST(JsonReader, ReadObjectHandsEachKeyWithTheReaderBeforeItsValue) {
  JsonReader reader(uR"( { "port" : 8080 , "name":"x\u0041" , "on":true , "skip":[1,{}] } )");
  std::vector<std::u16string> keys;
  std::uint32_t port = 0;
  std::u16string name;
  bool on = false;
  // The handler must consume exactly one value per key. Keys it does not know are passed over with
  // skipValue.
  reader.readObject([&](const std::u16string& key) {
    keys.push_back(key);
    if (key == u"port") {
      port = reader.readUnsigned();
    } else if (key == u"name") {
      name = reader.readString();
    } else if (key == u"on") {
      on = reader.readBool();
    } else {
      reader.skipValue(0);
    }
  });
  reader.expectEnd();
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"port", u"name", u"on", u"skip"}));
  EXPECT_EQ(port, 8080u);
  EXPECT_TRUE(name == u"xA");
  EXPECT_TRUE(on);
}

TEST(JsonReader, ReadObjectRejectsBadShapes) {
  struct Case {
    std::u16string text;
    const char* why;
  };
  const Case cases[] = {
      {u"", "empty text"},
      {u" \r\n\t ", "whitespace only"},
      {u"[]", "not an object"},
      {uR"({"a":1,})", "trailing comma"},
      {uR"({"a":1 "b":2})", "missing comma"},
      {uR"({"a" 1})", "missing colon"},
      {uR"({a:1})", "bare key"},
      {uR"({1:1})", "number key"},
      {uR"({"a":1)", "unclosed"},
      {uR"({"a":1,"a":2})", "repeated key"},
      {uR"({"a":1,"\u0061":2})", "repeated key written as an escape"},
      {uR"({"\/":1,"/":2})", "repeated key written as an escape"},
      {uR"({"a":1 2})", "value not fully consumed"},
      {u"{\"a\":1}\xFEFF", "byte order mark after the value"},
      {u"{\xFEFF\"a\":1}", "byte order mark in the middle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    JsonReader reader(c.text);
    // The handler reads only a number. In the "value not fully consumed" case that leaves 2 where
    // a comma or closing brace is required, so the read throws.
    EXPECT_THROW(
        {
          reader.readObject([&](const std::u16string&) { reader.readUnsigned(); });
          reader.expectEnd();
        },
        JsonError);
  }
}

TEST(JsonReader, ReadObjectKeysAreCaseSensitiveAndPerObject) {
  // Repeats are checked per object and case-sensitively: "a" inside and outside, and "a" beside
  // "A", are all allowed, which gives 2 outer plus 2 inner = 4 members.
  JsonReader reader(uR"({"a":{"a":1,"A":2},"A":{}})");
  int members = 0;
  reader.readObject([&](const std::u16string&) {
    ++members;
    reader.readObject([&](const std::u16string&) {
      ++members;
      reader.readUnsigned();
    });
  });
  reader.expectEnd();
  EXPECT_EQ(members, 4);
}

TEST(JsonReader, HandlerErrorsPropagateUnchanged) {
  JsonReader reader(uR"({"unknown":1})");
  // An exception thrown by the handler comes out of readObject as it is.
  EXPECT_THROW(reader.readObject([](const std::u16string&) { throw JsonError(); }), JsonError);
}

// A whole document, the way the settings and tool readers use the reader.
TEST(JsonReader, LoneSurrogateValueIsReadButFailsWhenConvertedToUtf8) {
  // The reader keeps the lone high surrogate as a code unit, and toUtf8 is what throws JsonError
  // for it.
  const std::u16string text = toWide(R"({"name":"\ud800"})");
  JsonReader reader(text);
  std::u16string name;
  reader.readObject([&](const std::u16string&) { name = reader.readString(); });
  reader.expectEnd();
  EXPECT_TRUE(name == u"\xD800");
  EXPECT_THROW(toUtf8(name), JsonError);
}

TEST(JsonReader, ByteOrderMarkInsideTheUtf8TextIsASyntaxError) {
  // toWide turns the embedded byte order mark into U+FEFF. The reader does not skip it as
  // whitespace, so it meets it where a key should start.
  const std::u16string text = toWide("{\"a\":1,\xEF\xBB\xBF\"b\":2}");
  JsonReader reader(text);
  EXPECT_THROW(reader.readObject([&](const std::u16string&) { reader.readUnsigned(); }),
               JsonError);
}

}  // namespace
}  // namespace dorivo
