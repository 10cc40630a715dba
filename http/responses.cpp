/*
 * Builds HTTP/1.1 response heads from a ResponseHead value and sends the small answers that use
 * them. buildResponseHead writes the status line, the header rules whose pattern matches
 * `rulesPath`, the optional Allow, Location and Set-Cookie fields, then Cache-Control, an optional
 * Content-Type with Content-Length, and Connection. sendStatus, sendMessagePage and sendBody fill
 * in length and keep-alive, then hand the head and body to sendHeadAndBody, which passes both to a
 * single send call or sends the head alone for HEAD. The two header sets are function-local
 * statics, each built once by defaultHeaderRules on first use.
 */
#include "http/responses.h"

#include <limits>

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

// A head and its body leave together in one gathered send (a small answer then costs one
// system call and one segment); HEAD answers send the head alone.
bool sendHeadAndBody(Client& client, const ResponseHead& head, std::string_view body, bool headOnly) {
  const std::string text = buildResponseHead(head);
  if (headOnly) return client.send(text);
  const std::string_view pieces[] = {text, body};
  return client.send(pieces, std::numeric_limits<std::uint64_t>::max(), nullptr);
}

}  // namespace

std::string buildResponseHead(const ResponseHead& head) {
  std::string text;
  text.reserve(256);
  text.append("HTTP/1.1 ").append(statusText(head.status)).append("\r\n");
  if (head.rules != nullptr) {
    for (const HeaderRule& rule : head.rules->rules) {
      if (!ruleApplies(rule.pattern, head.rulesPath)) continue;
      for (const auto& [name, value] : rule.headers) {
        text.append(name).append(": ").append(value).append("\r\n");
      }
    }
  }
  if (head.allow) text.append("Allow: ").append(*head.allow).append("\r\n");
  if (!head.location.empty()) text.append("Location: ").append(head.location).append("\r\n");
  if (!head.setCookie.empty()) text.append("Set-Cookie: ").append(head.setCookie).append("\r\n");
  // Cache-Control ends without CRLF: each later field starts with "\r\n", and the Connection
  // branch closes both its own line and the head with the blank line.
  text.append("Cache-Control: no-store");
  if (head.contentType) {
    text.append("\r\nContent-Type: ").append(*head.contentType);
    // Content-Length is written only alongside a content type, so a head without one carries no
    // length.
    text.append("\r\nContent-Length: ").append(std::to_string(head.contentLength));
  }
  if (head.keepAlive) {
    text.append("\r\nConnection: keep-alive\r\nKeep-Alive: timeout=15\r\n\r\n");
  } else {
    // Closing is the default whenever keepAlive is false, as in a default-built ResponseHead.
    text.append("\r\nConnection: close\r\n\r\n");
  }
  return text;
}

bool writeResponseHead(Client& client, const ResponseHead& head) {
  return client.send(buildResponseHead(head));
}

bool sendText(Client& client, ResponseHead head, bool headOnly) {
  // For NotFound the body is "404 Not Found\n", so contentLength becomes 14.
  std::string body = statusText(head.status);
  body.push_back('\n');
  head.contentType = kPlainText;
  head.contentLength = body.size();
  // An Allow passed in by the caller wins over this default.
  if (head.status == Status::MethodNotAllowed && !head.allow) head.allow = "GET, HEAD";
  return sendHeadAndBody(client, head, body, headOnly);
}

bool sendStatus(Client& client, const Request& request, Status status,
                std::optional<std::string_view> allow) {
  return sendText(client,
                  {.status = status,
                   .keepAlive = request.keepAlive,
                   .rules = &statusHeaderSet(),
                   .allow = allow},
                  request.method == "HEAD");
}

bool sendBody(Client& client, ResponseHead head, std::string_view body, const Request& request) {
  head.contentLength = body.size();
  head.keepAlive = request.keepAlive;
  head.rulesPath = {};
  return sendHeadAndBody(client, head, body, request.method == "HEAD");
}

bool sendMessagePage(Client& client, const Request& request, Status status, std::string_view message) {
  std::string body = "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><p>";
  // The message is escaped before it enters the markup; quotes stay as they are, which is safe
  // here only because the text sits in element content.
  body.append(htmlEscape(message)).append("</p>");
  return sendBody(client,
                  {.status = status, .contentType = "text/html; charset=utf-8", .rules = &statusHeaderSet()},
                  body, request);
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
  // Built once on the first call; later calls return the same object.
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
  // Port 8080 gives ":8080".
  std::string suffix(1, ':');
  suffix.append(std::to_string(port));
  return suffix;
}

}  // namespace dorivo
