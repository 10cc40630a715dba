#include "text/text.h"

#include <stdexcept>

#include "platform/files.h"
#include "text/json.h"

namespace dorivo {

namespace {

constexpr std::size_t kMaxTextFileSize = 1024 * 1024;
constexpr std::size_t kReadChunk = 4096;

[[noreturn]] void throwBadUtf8() { throw std::runtime_error("UTF-8 の文字が不正です"); }

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// One pass, validating as it decodes. The accepted lead/continuation ranges are the well-formed
// byte sequences of Unicode (no overlong forms, no encoded surrogates, nothing above U+10FFFF),
// so the second byte's range depends on the lead byte.
std::u16string toWide(const char* data, std::size_t size) {
  std::u16string out;
  if (size == 0) return out;
  // A UTF-16 text never has more code units than its UTF-8 form has bytes.
  out.resize(size);
  char16_t* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  const auto* const end = p + size;
  while (p < end) {
    const unsigned char b0 = *p;
    if (b0 < 0x80) {
      *o++ = b0;
      ++p;
      continue;
    }
    const std::size_t left = static_cast<std::size_t>(end - p);
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      if (left < 2 || !isContinuation(p[1])) throwBadUtf8();
      *o++ = static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
      p += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      if (left < 3) throwBadUtf8();
      const unsigned char b1 = p[1];
      const unsigned char low = b0 == 0xE0 ? 0xA0 : 0x80;  // E0 80..9F would be overlong
      const unsigned char high = b0 == 0xED ? 0x9F : 0xBF;  // ED A0..BF would be a surrogate
      if (b1 < low || b1 > high || !isContinuation(p[2])) throwBadUtf8();
      *o++ = static_cast<char16_t>(((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (p[2] & 0x3F));
      p += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      if (left < 4) throwBadUtf8();
      const unsigned char b1 = p[1];
      const unsigned char low = b0 == 0xF0 ? 0x90 : 0x80;   // F0 80..8F would be overlong
      const unsigned char high = b0 == 0xF4 ? 0x8F : 0xBF;  // F4 90.. is above U+10FFFF
      if (b1 < low || b1 > high || !isContinuation(p[2]) || !isContinuation(p[3])) {
        throwBadUtf8();
      }
      const char32_t cp = (static_cast<char32_t>(b0 & 0x07) << 18) |
                          (static_cast<char32_t>(b1 & 0x3F) << 12) |
                          (static_cast<char32_t>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      const char32_t v = cp - 0x10000;
      *o++ = static_cast<char16_t>(0xD800 | (v >> 10));
      *o++ = static_cast<char16_t>(0xDC00 | (v & 0x3FF));
      p += 4;
    } else {
      // 80..BF without a lead, C0/C1 (always overlong) and F5..FF.
      throwBadUtf8();
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string toUtf8(const char16_t* data, std::size_t size) {
  std::string out;
  if (size == 0) return out;
  // Each code unit takes at most three bytes (a surrogate pair takes four for two units).
  out.resize(size * 3);
  char* o = out.data();
  const char16_t* p = data;
  const char16_t* const end = data + size;
  while (p < end) {
    const char32_t u = *p++;
    if (u < 0x80) {
      *o++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *o++ = static_cast<char>(0xC0 | (u >> 6));
      *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0xD800 || u > 0xDFFF) {
      *o++ = static_cast<char>(0xE0 | (u >> 12));
      *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      if (u > 0xDBFF || p == end || *p < 0xDC00 || *p > 0xDFFF) throw JsonError();
      const char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (*p++ - 0xDC00);
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

TextFile readTextFile(const std::filesystem::path& path, bool missingAllowed) {
  platform::SystemError error;
  platform::File file = platform::File::openRead(path, error);
  if (!file.isOpen()) {
    // Only a missing last component counts as "no file yet"; a missing folder means the path
    // itself is wrong and must not be mistaken for a first start.
    if (missingAllowed && error.kind == platform::SysError::FileNotFound) return TextFile{};
    throw FileAccessError("設定ファイルを開けません");
  }
  TextFile result;
  std::string& bytes = result.bytes;
  std::size_t total = 0;
  for (;;) {
    bytes.resize(total + kReadChunk);
    const std::optional<std::size_t> got = file.read(bytes.data() + total, kReadChunk);
    if (!got) throw FileAccessError("設定ファイルを読めません");
    if (*got == 0) break;
    total += *got;
    if (total > kMaxTextFileSize) throw std::runtime_error("設定ファイルを読めません");
  }
  bytes.resize(total);
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  result.exists = true;
  return result;
}

}  // namespace dorivo
