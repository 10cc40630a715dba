// The two texts an iPad sends while pairing and after it: the Cookie header, whose one
// "vl_pair" cookie is compared with the session's token, and the pairing body {"code": string}.
// The same bytes go through both readers.
//
// Cookie: the same answer as a plain reference (split at ';', blanks and tabs trimmed, exactly
// one part named vl_pair); the value lies inside the header; written back beside other cookies
// it is found again, and written twice it is refused.
// Body: accepted exactly when a generic member-by-member read finds one member "code" with a
// string, with the same code; the code written back with jsonQuote reads back the same.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "relay/pairing_texts.h"
#include "text/json.h"
#include "text/text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::optional<std::string> referenceCookie(const std::string& header) {
  std::vector<std::string> parts(1);
  for (char c : header) {
    if (c == ';') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  std::optional<std::string> found;
  int count = 0;
  for (const std::string& part : parts) {
    std::size_t first = 0;
    std::size_t last = part.size();
    while (first < last && (part[first] == ' ' || part[first] == '\t')) ++first;
    while (last > first && (part[last - 1] == ' ' || part[last - 1] == '\t')) --last;
    const std::string name = "vl_pair=";
    if (last - first >= name.size() && part.compare(first, name.size(), name) == 0) {
      ++count;
      found = part.substr(first + name.size(), last - first - name.size());
    }
  }
  if (count != 1) return std::nullopt;
  return found;
}

void checkCookie(const std::string& header) {
  const std::optional<std::string_view> value = dorivo::findPairCookie(header);
  const std::optional<std::string> expected = referenceCookie(header);
  check(value.has_value() == expected.has_value());
  if (!value) return;
  check(*value == *expected);
  check(value->data() >= header.data() && value->data() + value->size() <= header.data() + header.size());
  check(value->find(';') == std::string_view::npos);
  const std::string value_copy(*value);
  const std::string beside = "theme=dark; vl_pair=" + value_copy + ";\tother=1";
  const std::optional<std::string_view> again = dorivo::findPairCookie(beside);
  check(again && *again == value_copy);
  check(!dorivo::findPairCookie("vl_pair=" + value_copy + "; vl_pair=" + value_copy));
}

std::optional<std::string> parseCode(std::string_view body) {
  try {
    return dorivo::parsePairCode(body);
  } catch (const dorivo::JsonError&) {
    return std::nullopt;
  } catch (const std::runtime_error&) {
    return std::nullopt;  // not UTF-8
  }
}

std::optional<std::string> referenceCode(std::string_view body) {
  try {
    const std::u16string text = dorivo::toWide(body);
    dorivo::JsonReader reader(text);
    int members = 0;
    std::u16string code;
    reader.readObject([&](const std::u16string& name) {
      if (++members != 1 || name != u"code") throw dorivo::JsonError();
      code = reader.readString();
    });
    reader.expectEnd();
    if (members != 1) return std::nullopt;
    return dorivo::toUtf8(code);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

void checkBody(std::string_view body) {
  const std::optional<std::string> code = parseCode(body);
  check(code == referenceCode(body));
  if (!code) return;
  check(parseCode("{\"code\":" + dorivo::jsonQuote(*code) + "}") == code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  checkCookie(input);
  checkBody(input);
  return 0;
}
