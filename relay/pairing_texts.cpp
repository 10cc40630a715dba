#include "relay/pairing_texts.h"

#include "config/wire_words.h"
#include "text/json.h"
#include "text/text.h"

namespace dorivo {

std::optional<std::string_view> findPairCookie(std::string_view cookieHeader) {
  std::optional<std::string_view> value;
  while (true) {
    const std::size_t end = cookieHeader.find(';');
    std::string_view part = cookieHeader.substr(0, end);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.starts_with(wire::kPairCookie) && part.substr(wire::kPairCookie.size()).starts_with('=')) {
      if (value) return std::nullopt;  // two of them: neither is trusted
      value = part.substr(wire::kPairCookie.size() + 1);
    }
    if (end == std::string_view::npos) break;
    cookieHeader.remove_prefix(end + 1);
  }
  return value;
}

std::string pairCookieValue(std::string_view token) {
  std::string value(wire::kPairCookie);
  value.append("=").append(token).append("; HttpOnly; SameSite=Strict; Path=/");
  return value;
}

std::string parsePairCode(std::string_view body) {
  const std::u16string text = toWide(body);
  JsonReader reader(text);
  reader.expect(u'{');
  if (reader.readString() != u"code") throw JsonError();
  reader.expect(u':');
  std::u16string code = reader.readString();
  reader.expect(u'}');
  reader.expectEnd();
  return toUtf8(code);
}

}  // namespace dorivo
