// A _headers text through parseHeaderRules, against a plain reference written from the rules:
// a line that starts with a blank is a header of the rule above it, any other line that is not
// empty or a comment starts a rule; headers the server sets itself are dropped; a bad name or
// value refuses the file. What is accepted can go into a response head as it is, and written
// back as a _headers text it reads back the same.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/header_rules.h"

namespace {

using dorivo::HeaderRule;

void check(bool condition) {
  if (!condition) std::abort();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && isBlank(text[first])) ++first;
  while (last > first && isBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

bool isTokenByte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^`_|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool setByServer(const std::string& name) {
  const std::string l = lower(name);
  static const char* const kFixed[] = {"cache-control",     "content-type", "content-length",
                                       "connection",        "keep-alive",   "transfer-encoding"};
  for (const char* fixed : kFixed) {
    if (l == fixed) return true;
  }
  return l.rfind("access-control-", 0) == 0;
}

// nullopt: the file is refused.
std::optional<std::vector<HeaderRule>> reference(const std::string& text) {
  std::vector<HeaderRule> rules;
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  for (const std::string& line : lines) {
    const std::string body = trimmed(line);
    if (body.empty() || body[0] == '#') continue;
    if (line[0] != ' ' && line[0] != '\t') {
      rules.push_back({body, {}});
      continue;
    }
    const std::size_t colon = body.find(':');
    if (rules.empty() || colon == std::string::npos) continue;
    const std::string name = trimmed(body.substr(0, colon));
    const std::string value = trimmed(body.substr(colon + 1));
    if (setByServer(name)) continue;
    if (name.empty()) return std::nullopt;
    for (unsigned char c : name) {
      if (!isTokenByte(c)) return std::nullopt;
    }
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7F) return std::nullopt;
    }
    rules.back().headers.emplace_back(name, value);
  }
  return rules;
}

std::optional<std::vector<HeaderRule>> parse(const std::string& text) {
  try {
    return dorivo::parseHeaderRules(text);
  } catch (const std::runtime_error& error) {
    check(std::string_view(error.what()) == "_headers の見出しが不正です");
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::vector<HeaderRule>> rules = parse(text);
  check(rules == reference(text));
  if (!rules) return 0;

  std::string written;
  for (const HeaderRule& rule : *rules) {
    check(!rule.pattern.empty() && rule.pattern == trimmed(rule.pattern) && rule.pattern[0] != '#');
    check(rule.pattern.find('\n') == std::string::npos);
    written += rule.pattern + "\n";
    for (const auto& [name, value] : rule.headers) {
      // Safe to write into a response head: a token name the server does not own, a value with
      // no line break and no blank at either end.
      check(!name.empty() && !setByServer(name));
      for (unsigned char c : name) check(isTokenByte(c));
      for (unsigned char c : value) check(c >= 0x20 ? c != 0x7F : c == '\t');
      check(value == trimmed(value));
      written += "  " + name + ": " + value + "\n";
    }
  }
  check(parse(written) == rules);
  return 0;
}
