#pragma once
// Response heads and the small senders. Every head except the event-stream head and the
// interim 100 Continue is written by writeResponseHead; status texts are whole ("404 Not Found").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/header_rules.h"
#include "http/listener.h"

namespace dorivo {

struct Request;

// Sends every byte, bounded by the connection's send limit. False when it did not all go out.
bool sendAll(Client& client, std::string_view bytes);

// The head: status line, the folder's rules that match `path` ("/*", the path, or the path
// without one trailing '/'), Allow, Set-Cookie (when `cookie` is not empty), Cache-Control,
// Content-Type and Content-Length (only with a content type), Connection. Sent whole.
std::string buildResponseHead(std::string_view status, std::optional<std::string_view> contentType,
                              std::uint64_t contentLength, bool keepAlive,
                              const ServedFolder* folder, std::string_view path,
                              std::optional<std::string_view> allow, std::string_view cookie);
bool writeResponseHead(Client& client, std::string_view status,
                       std::optional<std::string_view> contentType, std::uint64_t contentLength,
                       bool keepAlive, const ServedFolder* folder, std::string_view path,
                       std::optional<std::string_view> allow, std::string_view cookie);

// Plain text: the body is the status text and a LF; a 405 carries Allow "GET, HEAD".
bool sendText(Client& client, std::string_view status, bool headOnly, bool keepAlive,
              const ServedFolder* folder, std::string_view path);

// A whole answer; keep-alive from the request, no body for HEAD, only "/*" rules apply.
bool sendBody(Client& client, std::string_view status, std::string_view contentType,
              std::string_view body, const Request& request, const ServedFolder* folder,
              std::optional<std::string_view> allow);

// A minimal HTML page with one escaped sentence, under the status header set.
bool sendMessagePage(Client& client, const Request& request, std::string_view status,
                     std::string_view message);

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
