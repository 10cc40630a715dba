// The UTF-8/UTF-16 codec against a plain reference: toWide accepts exactly the well-formed
// UTF-8, toUtf8 exactly the UTF-16 without unpaired surrogates, and each undoes the other.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "text/json.h"
#include "text/text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Decodes by counting the lead byte's ones, then checks the value, unlike the codec, which
// checks byte ranges.
bool wellFormedUtf8(const std::uint8_t* p, std::size_t n) {
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = p[i];
    std::size_t length;
    std::uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      length = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < kSmallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

bool pairedSurrogates(const std::u16string& units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xDC00 && u <= 0xDFFF) return false;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const std::u16string wide = dorivo::toWide(bytes);
    check(wellFormedUtf8(data, size));
    check(wide.size() <= size);
    check(dorivo::toUtf8(wide) == bytes);
  } catch (const dorivo::JsonError&) {
    std::abort();
  } catch (const std::runtime_error& e) {
    check(std::strcmp(e.what(), "UTF-8 の文字が不正です") == 0);
    check(!wellFormedUtf8(data, size));
  }

  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  try {
    const std::string utf8 = dorivo::toUtf8(units);
    check(pairedSurrogates(units));
    check(dorivo::toWide(utf8) == units);
  } catch (const dorivo::JsonError&) {
    check(!pairedSurrogates(units));
  }
  return 0;
}
