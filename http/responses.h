#pragma once
// Response heads and the small senders. Every head except the event-stream head and the
// interim 100 Continue is written by writeResponseHead from a ResponseHead value; statuses are
// a Status, whose texts come from one table.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/header_rules.h"
#include "http/listener.h"
#include "http/status.h"

namespace dorivo {

struct Request;

// Everything a response head says, by name. Written by buildResponseHead in this order: status
// line, the header rules of `rules` that match `rulesPath` ("/*", the path, or the path without
// one trailing '/'), Allow, Set-Cookie, Cache-Control, Content-Type with Content-Length (only
// with a content type), Connection.
struct ResponseHead {
  Status status = Status::Ok;
  std::optional<std::string_view> contentType{};
  std::uint64_t contentLength = 0;
  bool keepAlive = false;
  const ServedFolder* rules = nullptr;
  std::string_view rulesPath{};
  std::optional<std::string_view> allow{};
  std::string_view setCookie{};  // the whole Set-Cookie value; empty: none
  std::string_view location{};  // a path on the same origin (a 303's target); empty: none
};
std::string buildResponseHead(const ResponseHead& head);
// Sends the head whole.
bool writeResponseHead(Client& client, const ResponseHead& head);

// Plain text whose body is the status text and a LF; `head` gives everything but the content
// type and length. A 405 without an Allow of its own carries "GET, HEAD". `headOnly` (a HEAD
// request) sends the head alone.
bool sendText(Client& client, ResponseHead head, bool headOnly);

// A whole answer: `head` gives status, content type, header rules (those for "/*") and Allow;
// the length, keep-alive and whether the body goes out (not for HEAD) come from here.
bool sendBody(Client& client, ResponseHead head, std::string_view body, const Request& request);

// A bare answer about the request (the status text as plain text) under the status header set,
// kept alive as the request allows; body-less for HEAD.
bool sendStatus(Client& client, const Request& request, Status status,
                std::optional<std::string_view> allow = std::nullopt);

// A minimal HTML page with one escaped sentence, under the status header set.
bool sendMessagePage(Client& client, const Request& request, Status status, std::string_view message);

// '&', '<', '>' escaped; quotes unchanged.
std::string htmlEscape(std::string_view text);

// A folder-less set with one "/*" rule: the policy, nosniff, no-referrer.
ServedFolder defaultHeaderRules(std::string_view contentSecurityPolicy);
// For answers about the request rather than a tool's content (refusals, message pages, 204).
const ServedFolder& statusHeaderSet();
// For the control API.
const ServedFolder& apiHeaderSet();
// ":" and the port in decimal, which the router matches Host values against.
std::string portSuffix(int port);

}  // namespace dorivo
