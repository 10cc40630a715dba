// Arbitrary bytes through the whole reader: conversion, then a walk that uses every operation.
// Only JsonError and the UTF-8 conversion error may come out; anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "text/json.h"
#include "text/text.h"

namespace {

using dorivo::JsonError;
using dorivo::JsonReader;

void check(bool condition) {
  if (!condition) std::abort();
}

// Whatever string the reader gives back must survive being written with jsonQuote and read again.
void checkString(const std::u16string& value) {
  std::string utf8;
  try {
    utf8 = dorivo::toUtf8(value);
  } catch (const JsonError&) {
    return;  // a lone surrogate: refused, as it must be
  }
  const std::u16string quoted = dorivo::toWide(dorivo::jsonQuote(utf8));
  JsonReader again(quoted);
  check(again.readString() == value);
  again.expectEnd();
}

// A schema-less document reader: objects member by member, arrays element by element, scalars
// with the typed operations. Which of two equivalent routes it takes depends on the position, so
// both get exercised without spending input bytes on choices.
void walk(JsonReader& reader, int depth) {
  if (depth >= 32 || reader.position() % 5 == 4) {
    reader.skipValue(depth);
    return;
  }
  switch (reader.peek()) {
    case u'{':
      reader.readObject([&](const std::u16string& key) {
        checkString(key);
        walk(reader, depth + 1);
      });
      break;
    case u'[':
      reader.expect(u'[');
      if (reader.accept(u']')) break;
      do {
        walk(reader, depth + 1);
      } while (reader.accept(u','));
      reader.expect(u']');
      break;
    case u'"':
      checkString(reader.readString());
      break;
    case u't':
    case u'f':
      reader.readBool();
      break;
    case u'n':
      reader.expectLiteral(u"null");
      break;
    default:
      if (reader.peek() >= u'0' && reader.peek() <= u'9' && reader.position() % 2 == 0) {
        // Leaves a fraction or exponent behind, which the next step then refuses.
        reader.readUnsigned();
      } else {
        reader.skipValue(depth);
      }
      break;
  }
}

bool scans(const std::u16string& text) {
  try {
    JsonReader reader(text);
    reader.skipValue(0);
    reader.expectEnd();
    return true;
  } catch (const JsonError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  try {
    text = dorivo::toWide(reinterpret_cast<const char*>(data), size);
  } catch (const JsonError&) {
    std::abort();
  } catch (const std::runtime_error& e) {
    check(std::strcmp(e.what(), "UTF-8 の文字が不正です") == 0);
    return 0;
  }
  bool walked = false;
  try {
    JsonReader reader(text);
    walk(reader, 0);
    reader.expectEnd();
    check(reader.position() == text.size());
    walked = true;
  } catch (const JsonError& e) {
    check(std::strcmp(e.what(), "JSON の形が不正です") == 0);
  }
  // The walk is never more lenient than the plain scanner: it reads the same grammar, with
  // readUnsigned taking only a subset of the numbers.
  if (walked) check(scans(text));
  return 0;
}
