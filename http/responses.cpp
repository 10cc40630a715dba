#include "http/responses.h"

#include "http/request.h"

namespace dorivo {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// A rule applies to every path ("/*"), to its exact path, or to the path with one trailing
// slash dropped (so "/about" also covers "/about/"). No other wildcard exists.
bool ruleApplies(std::string_view pattern, std::string_view path) {
  if (pattern == "/*" || pattern == path) return true;
  if (path.size() >= 2 && path.back() == '/') return pattern == path.substr(0, path.size() - 1);
  return false;
}

}  // namespace

bool sendAll(Client& client, std::string_view bytes) { return client.send(bytes); }

std::string buildResponseHead(std::string_view status, std::optional<std::string_view> contentType,
                              std::uint64_t contentLength, bool keepAlive,
                              const ServedFolder* folder, std::string_view path,
                              std::optional<std::string_view> allow, std::string_view cookie) {
  std::string head;
  head.reserve(256);
  head.append("HTTP/1.1 ").append(status).append("\r\n");
  if (folder != nullptr) {
    for (const HeaderRule& rule : folder->rules) {
      if (!ruleApplies(rule.pattern, path)) continue;
      for (const auto& [name, value] : rule.headers) {
        head.append(name).append(": ").append(value).append("\r\n");
      }
    }
  }
  if (allow) head.append("Allow: ").append(*allow).append("\r\n");
  if (!cookie.empty()) {
    head.append("Set-Cookie: vl_pair=").append(cookie).append("; HttpOnly; SameSite=Strict; Path=/\r\n");
  }
  head.append("Cache-Control: no-store");
  if (contentType) {
    head.append("\r\nContent-Type: ").append(*contentType);
    head.append("\r\nContent-Length: ").append(std::to_string(contentLength));
  }
  if (keepAlive) {
    head.append("\r\nConnection: keep-alive\r\nKeep-Alive: timeout=15\r\n\r\n");
  } else {
    head.append("\r\nConnection: close\r\n\r\n");
  }
  return head;
}

bool writeResponseHead(Client& client, std::string_view status,
                       std::optional<std::string_view> contentType, std::uint64_t contentLength,
                       bool keepAlive, const ServedFolder* folder, std::string_view path,
                       std::optional<std::string_view> allow, std::string_view cookie) {
  return sendAll(client, buildResponseHead(status, contentType, contentLength, keepAlive, folder,
                                           path, allow, cookie));
}

bool sendText(Client& client, std::string_view status, bool headOnly, bool keepAlive,
              const ServedFolder* folder, std::string_view path) {
  std::string body(status);
  body.push_back('\n');
  std::optional<std::string_view> allow;
  if (status.starts_with("405")) allow = "GET, HEAD";
  if (!writeResponseHead(client, status, kPlainText, body.size(), keepAlive, folder, path, allow, {})) {
    return false;
  }
  return headOnly || sendAll(client, body);
}

bool sendBody(Client& client, std::string_view status, std::string_view contentType,
              std::string_view body, const Request& request, const ServedFolder* folder,
              std::optional<std::string_view> allow) {
  if (!writeResponseHead(client, status, contentType, body.size(), request.keepAlive, folder, {},
                         allow, {})) {
    return false;
  }
  return request.method == "HEAD" || sendAll(client, body);
}

bool sendMessagePage(Client& client, const Request& request, std::string_view status,
                     std::string_view message) {
  std::string body = "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><p>";
  body.append(htmlEscape(message)).append("</p>");
  return sendBody(client, status, "text/html; charset=utf-8", body, request, &statusHeaderSet(),
                  std::nullopt);
}

std::string htmlEscape(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': result.append("&amp;"); break;
      case '<': result.append("&lt;"); break;
      case '>': result.append("&gt;"); break;
      default: result.push_back(c); break;
    }
  }
  return result;
}

ServedFolder defaultHeaderRules(std::string_view contentSecurityPolicy) {
  ServedFolder folder;
  folder.rules.push_back(HeaderRule{
      "/*",
      {{"Content-Security-Policy", std::string(contentSecurityPolicy)},
       {"X-Content-Type-Options", "nosniff"},
       {"Referrer-Policy", "no-referrer"}}});
  return folder;
}

const ServedFolder& statusHeaderSet() {
  static const ServedFolder set = defaultHeaderRules("default-src 'none'");
  return set;
}

const ServedFolder& apiHeaderSet() {
  static const ServedFolder set = defaultHeaderRules(
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
      "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
      "frame-ancestors 'none'");
  return set;
}

std::string portSuffix(int port) {
  std::string suffix(1, ':');
  suffix.append(std::to_string(port));
  return suffix;
}

}  // namespace dorivo
