#include "http/request.h"

#include <array>

namespace dorivo {
namespace {

constexpr std::array<bool, 256> makeTokenTable() {
  std::array<bool, 256> table{};
  for (char c : std::string_view("!#$%&'*+-.^`_|~")) table[static_cast<unsigned char>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = true;
  return table;
}
constexpr std::array<bool, 256> kTokenChars = makeTokenTable();

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Field values may hold visible bytes, space, TAB and anything from 0x80 up, but no other
// control byte: a stray CR or NUL could smuggle a second meaning past a proxy or a logger.
bool isFieldValueByte(unsigned char c) { return (c >= 0x20 || c == '\t') && c != 0x7F; }

enum Kept : unsigned {
  kHost = 1u << 0,
  kOrigin = 1u << 1,
  kContentType = 1u << 2,
  kExpect = 1u << 3,
  kContentLength = 1u << 4,
  kTransferEncoding = 1u << 5,
  kCookie = 1u << 6,
};

unsigned keptField(std::string_view lowerName) {
  if (lowerName == "host") return kHost;
  if (lowerName == "origin") return kOrigin;
  if (lowerName == "content-type") return kContentType;
  if (lowerName == "expect") return kExpect;
  if (lowerName == "content-length") return kContentLength;
  if (lowerName == "transfer-encoding") return kTransferEncoding;
  if (lowerName == "cookie") return kCookie;
  return 0;
}

// Cuts the next CRLF-terminated line off `rest`. False when there is no LF, the line is empty or
// its LF has no CR in front (a bare LF would let two parsers disagree about where a line ends).
bool takeLine(std::string_view& rest, std::string_view& line) {
  const std::size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) return false;  // every line, the last one too, ends in CRLF
  const std::string_view raw = rest.substr(0, lf);
  rest.remove_prefix(lf + 1);
  if (raw.empty() || raw.back() != '\r') return false;
  line = raw.substr(0, raw.size() - 1);
  return !line.empty();
}

bool parseRequestLine(std::string_view line, Request& request) {
  const std::size_t firstSpace = line.find(' ');
  if (firstSpace == std::string_view::npos || firstSpace + 1 >= line.size()) return false;
  const std::size_t secondSpace = line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos || secondSpace == firstSpace + 1) return false;
  const std::string_view method = line.substr(0, firstSpace);
  const std::string_view target = line.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  const std::string_view version = line.substr(secondSpace + 1);
  request.method = method;
  request.target = target;
  if (!isToken(method)) return false;
  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  if (version == "HTTP/1.1") {
    request.keepAlive = true;
  } else if (version == "HTTP/1.0") {
    request.keepAlive = false;
  } else {
    return false;
  }
  return true;
}

// Digits only; folded with a clamp so twenty nines can't overflow and still read as too large.
bool parseContentLength(std::string_view value, std::uint64_t& length) {
  if (value.empty()) return false;
  std::uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<std::uint64_t>(c - '0');
    if (result > kContentLengthClamp) result = kContentLengthClamp;
  }
  length = result;
  return true;
}

}  // namespace

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!kTokenChars[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string asciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

bool parseRequestHead(std::string_view head, Request& request) {
  std::string_view rest = head;
  std::string_view line;
  if (!takeLine(rest, line) || !parseRequestLine(line, request)) return false;

  bool closeRequested = false;
  unsigned seen = 0;
  std::string fetchMode;
  bool acceptsHtml = false;
  while (!rest.empty()) {
    if (!takeLine(rest, line)) return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view rawName = line.substr(0, colon);
    // A name must be a token, so folded continuation lines (leading space or TAB) are refused.
    if (!isToken(rawName)) return false;
    const std::string_view rawValue = line.substr(colon + 1);
    for (char c : rawValue) {
      if (!isFieldValueByte(static_cast<unsigned char>(c))) return false;
    }
    const std::string name = asciiLower(rawName);
    const std::string_view value = trimSpace(rawValue);

    if (name == "connection") {
      const std::string items = asciiLower(value);
      std::string_view list = items;
      while (true) {
        const std::size_t comma = list.find(',');
        const std::string_view item = trimSpace(list.substr(0, comma));
        if (item == "close") closeRequested = true;
        if (item == "keep-alive") request.keepAlive = true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
      continue;
    }
    // None of these fields frames or routes the request, so a repeated one is not refused.
    if (name == "sec-fetch-mode") {
      fetchMode = asciiLower(value);
      continue;
    }
    if (name == "sec-fetch-site") {
      // A browser sends one; several say nothing a page of the same origin would say.
      request.fetchSite = request.fetchSite.empty() ? asciiLower(value) : std::string(kSeveralFetchSites);
      continue;
    }
    if (name == "accept") {
      if (asciiLower(value).find("text/html") != std::string::npos) acceptsHtml = true;
      continue;
    }
    const unsigned field = keptField(name);
    if (field == 0) continue;
    // A repeated framing or routing field is an ambiguity that two parsers may settle
    // differently; refuse it rather than pick one.
    if ((seen & field) != 0) return false;
    switch (field) {
      case kHost: request.host = asciiLower(value); break;
      case kOrigin: request.origin = value; break;
      case kContentType: request.contentType = asciiLower(value); break;
      case kExpect: request.expect = asciiLower(value); break;
      case kCookie: request.cookie = value; break;
      case kTransferEncoding:
        if ((seen & kContentLength) != 0) return false;
        if (asciiLower(value) != "chunked") return false;
        request.chunked = true;
        break;
      case kContentLength:
        if (request.chunked) return false;
        if (!parseContentLength(value, request.contentLength)) return false;
        break;
      default: break;
    }
    seen |= field;
  }

  request.navigation = fetchMode.empty() ? acceptsHtml : fetchMode == "navigate";

  // A body is never left half-read on a connection that is reused.
  if (closeRequested || request.contentLength != 0 || request.chunked || request.method == "POST") {
    request.keepAlive = false;
  }
  return true;
}

}  // namespace dorivo
