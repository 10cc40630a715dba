// checkUrlPath against a plain reference written from the rules: decode, refuse the bytes a
// Windows file name can't hold, then look at each segment. Whatever it accepts must name a
// file inside the served folder: no empty, "." or ".." segment, no device name.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/tools.h"
#include "text/text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Gives -1 for any non-hex character so the caller refuses the escape; 'B' gives 11.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Refuses control bytes and the punctuation a Windows file name can't hold; '/' passes as the
// separator.
bool allowedByte(unsigned char b) {
  if (b <= 0x1F || b == 0x7F) return false;
  return std::string_view("\\:<>\"|?*").find(static_cast<char>(b)) == std::string_view::npos;
}

std::string reference(std::string_view raw) {
  // Drops everything from the first '?' before decoding, so an encoded "%3F" decodes to '?' and is
  // then refused.
  raw = raw.substr(0, raw.find('?'));
  std::string decoded;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(raw[i]);
    if (raw[i] == '%') {
      // A truncated escape such as "/a%4" leaves fewer than three bytes and refuses the path.
      if (raw.size() - i < 3) return {};
      int high = hexValue(raw[i + 1]);
      int low = hexValue(raw[i + 2]);
      if (high < 0 || low < 0) return {};
      // "%41" gives 4 * 16 + 1 = 65.
      b = static_cast<unsigned char>(high * 16 + low);
      i += 2;
    }
    // Decoded bytes are checked too, so "%5C" is refused like a raw backslash.
    if (!allowedByte(b)) return {};
    decoded.push_back(static_cast<char>(b));
  }
  if (decoded.empty() || decoded[0] != '/' || decoded.starts_with("//")) return {};
  std::string body = decoded.substr(1);
  // Only the segment body loses one trailing slash: "/a/" checks segment "a" but returns "/a/".
  if (decoded.size() >= 2 && body.back() == '/') body.pop_back();
  try {
    dorivo::toWide(decoded);
  } catch (const std::runtime_error&) {
    return {};
  }
  if (body.empty()) return decoded;
  std::size_t start = 0;
  // The loop runs while start equals size, so "a//b" reaches its empty middle segment and is
  // refused.
  while (start <= body.size()) {
    std::size_t end = body.find('/', start);
    if (end == std::string::npos) end = body.size();
    std::string_view segment(body.data() + start, end - start);
    // A trailing '.' or ' ' also covers "." and "..".
    if (segment.empty() || segment.back() == '.' || segment.back() == ' ') return {};
    if (dorivo::isReservedDeviceName(dorivo::toWide(segment))) return {};
    start = end + 1;
  }
  return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string result = dorivo::checkUrlPath(raw);
  check(result == reference(raw));
  if (!result.empty()) {
    check(result[0] == '/');
    check(result.find("/../") == std::string::npos && !result.ends_with("/.."));
    check(result.find("//") == std::string::npos);
  }
  return 0;
}
