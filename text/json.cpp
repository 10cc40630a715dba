#include "text/json.h"

#include <unordered_set>

#include "text/text.h"

namespace dorivo {

namespace {

// Containers around a skipped value may nest this deep and no deeper; it also bounds the
// recursion, so no document can exhaust the stack.
constexpr int kMaxSkipDepth = 32;

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

}  // namespace

JsonError::JsonError() : std::runtime_error("JSON の形が不正です") {}

void JsonReader::skipWhitespace() {
  while (pos_ < size_) {
    const char16_t c = text_[pos_];
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') break;
    ++pos_;
  }
}

char16_t JsonReader::peek() {
  skipWhitespace();
  return pos_ < size_ ? text_[pos_] : char16_t{0};
}

bool JsonReader::accept(char16_t c) {
  // Checked against the position, not peek's 0, so that accept(0) never matches the end.
  skipWhitespace();
  if (pos_ < size_ && text_[pos_] == c) {
    ++pos_;
    return true;
  }
  return false;
}

void JsonReader::expect(char16_t c) {
  if (!accept(c)) throw JsonError();
}

void JsonReader::expectEnd() {
  skipWhitespace();
  if (pos_ != size_) throw JsonError();
}

void JsonReader::expectLiteral(std::u16string_view word) {
  skipWhitespace();
  if (size_ - pos_ < word.size() || std::u16string_view(text_ + pos_, word.size()) != word) {
    throw JsonError();
  }
  pos_ += word.size();
}

std::u16string JsonReader::readString() {
  expect(u'"');
  std::u16string out;
  std::size_t runStart = pos_;
  for (;;) {
    if (pos_ >= size_) throw JsonError();
    const char16_t c = text_[pos_];
    if (c == u'"') {
      out.append(text_ + runStart, pos_ - runStart);
      ++pos_;
      return out;
    }
    if (c < 0x20) throw JsonError();
    if (c != u'\\') {
      ++pos_;
      continue;
    }
    // Plain code units are copied in runs; only escapes are handled one by one.
    out.append(text_ + runStart, pos_ - runStart);
    ++pos_;
    if (pos_ >= size_) throw JsonError();
    switch (text_[pos_++]) {
      case u'"': out.push_back(u'"'); break;
      case u'\\': out.push_back(u'\\'); break;
      case u'/': out.push_back(u'/'); break;
      case u'b': out.push_back(u'\b'); break;
      case u'f': out.push_back(u'\f'); break;
      case u'n': out.push_back(u'\n'); break;
      case u'r': out.push_back(u'\r'); break;
      case u't': out.push_back(u'\t'); break;
      case u'u': {
        if (size_ - pos_ < 4) throw JsonError();
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
          const int v = hexValue(text_[pos_++]);
          if (v < 0) throw JsonError();
          unit = (unit << 4) | static_cast<unsigned>(v);
        }
        // Surrogate halves are kept as they are; toUtf8 rejects the unpaired ones.
        out.push_back(static_cast<char16_t>(unit));
        break;
      }
      default: throw JsonError();
    }
    runStart = pos_;
  }
}

bool JsonReader::readBool() {
  if (peek() == u't') {
    expectLiteral(u"true");
    return true;
  }
  expectLiteral(u"false");
  return false;
}

std::uint32_t JsonReader::readUnsigned() {
  const char16_t first = peek();
  if (!isDigit(first)) throw JsonError();
  if (first == u'0') {
    // A digit after a leading zero is left to the caller, whose next step then fails.
    ++pos_;
    return 0;
  }
  std::uint32_t value = 0;
  while (pos_ < size_ && isDigit(text_[pos_])) {
    const std::uint32_t d = text_[pos_] - u'0';
    if (value > (UINT32_MAX - d) / 10) throw JsonError();
    value = value * 10 + d;
    ++pos_;
  }
  return value;
}

void JsonReader::skipNumber() {
  if (pos_ < size_ && text_[pos_] == u'-') ++pos_;
  if (pos_ >= size_ || !isDigit(text_[pos_])) throw JsonError();
  if (text_[pos_] == u'0') {
    ++pos_;
  } else {
    while (pos_ < size_ && isDigit(text_[pos_])) ++pos_;
  }
  if (pos_ < size_ && text_[pos_] == u'.') {
    ++pos_;
    if (pos_ >= size_ || !isDigit(text_[pos_])) throw JsonError();
    while (pos_ < size_ && isDigit(text_[pos_])) ++pos_;
  }
  if (pos_ < size_ && (text_[pos_] == u'e' || text_[pos_] == u'E')) {
    ++pos_;
    if (pos_ < size_ && (text_[pos_] == u'+' || text_[pos_] == u'-')) ++pos_;
    if (pos_ >= size_ || !isDigit(text_[pos_])) throw JsonError();
    while (pos_ < size_ && isDigit(text_[pos_])) ++pos_;
  }
}

void JsonReader::skipValue(int depth) {
  // Checked before the value is looked at: even a scalar this deep is refused.
  if (depth >= kMaxSkipDepth) throw JsonError();
  switch (peek()) {
    case u'"':
      readString();
      break;
    case u'[':
      ++pos_;
      if (accept(u']')) break;
      do {
        skipValue(depth + 1);
      } while (accept(u','));
      expect(u']');
      break;
    case u't':
    case u'f':
      readBool();
      break;
    case u'n':
      expectLiteral(u"null");
      break;
    case u'{':
      readObject([this, depth](const std::u16string&) { skipValue(depth + 1); });
      break;
    default:
      skipNumber();
      break;
  }
}

void JsonReader::readObject(const std::function<void(const std::u16string& key)>& handler) {
  expect(u'{');
  if (accept(u'}')) return;
  // Keys are compared after their escapes are decoded, so "\u0061" repeats "a".
  std::unordered_set<std::u16string> seen;
  do {
    const auto [it, added] = seen.insert(readString());
    if (!added) throw JsonError();
    expect(u':');
    handler(*it);
  } while (accept(u','));
  expect(u'}');
}

std::string jsonQuote(const char* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b < 0x20) {
      const char escape[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0x0F]};
      out.append(escape, sizeof escape);
    } else if (b == '"' || b == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace dorivo
