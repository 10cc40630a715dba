#include "hub/router.h"

#include <array>

#include "config/addresses.h"
#include "config/settings.h"
#include "config/tools.h"
#include "http/request.h"
#include "http/responses.h"
#include "http/static_files.h"
#include "hub/hub.h"
#include "hub/tool_store.h"
#include "text/json.h"

namespace dorivo {
namespace {


bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A refusal about the request: one plain line under the status header set.
bool refuse(const SocketReader& reader, const Request& request, Status status) {
  return sendText(reader.client(),
                  {.status = status, .keepAlive = request.keepAlive, .rules = &statusHeaderSet()},
                  request.method == "HEAD");
}

// A refused origin: the bare status for scripts and other tools, a page that says what to do
// for a browser that tries to show the page. Whatever the reason (the host's form, the key, a
// tool that is gone), the answer is the same, so it tells nothing about which tools exist.
bool refuseOrigin(const SocketReader& reader, const Request& request) {
  if (request.navigation) {
    return sendMessagePage(reader.client(), request, Status::Forbidden, kOutdatedAddressText);
  }
  return refuse(reader, request, Status::Forbidden);
}

// Sec-Fetch-Site and Origin are sent by browsers only, so a request without them is judged by
// the other rules; with them, only the origin's own pages pass.
bool isOwnPageRequest(const Request& request, std::string_view origin) {
  if (!request.fetchSite.empty() && request.fetchSite != "same-origin") return false;
  return request.origin.empty() || asciiLower(request.origin) == origin;
}

bool isLoopbackHost(std::string_view host, std::string_view portSuffix) {
  for (std::string_view name : {"localhost", "127.0.0.1", "[::1]"}) {
    if (host.size() == name.size() + portSuffix.size() && startsWith(host, name) &&
        host.substr(name.size()) == portSuffix) {
      return true;
    }
  }
  return false;
}

bool routeLoopbackHost(SocketReader& reader, const Request& request, const std::string& path,
                       const Router& router) {
  // The reserved paths exist only on origins.
  if (path == wire::kAlivePath || path == wire::kEventsPath || path == wire::kRelayPath ||
      path == wire::kChannelPath || path == wire::kStartPath) {
    return refuse(reader, request, Status::Forbidden);
  }
  if (path == "/api" || startsWith(path, "/api/")) return refuse(reader, request, Status::NotFound);
  if (!isGetOrHead(request)) return refuse(reader, request, Status::MethodNotAllowed);
  if (path.empty()) return refuse(reader, request, Status::BadRequest);
  return sendMessagePage(reader.client(), request, Status::Ok,
                         router.hub.appName + std::string(kRunningTextTail));
}

}  // namespace

Router::Router(Hub& owner, ApiHandler apiHandler, RelayHandler relayHandler,
               RelayHandler channelHandler)
    : hub(owner),
      portSuffix(dorivo::portSuffix(owner.port)),
      apiHeaders(&apiHeaderSet()),
      api(std::move(apiHandler)),
      relay(std::move(relayHandler)),
      channel(std::move(channelHandler)) {}

bool routeRequest(SocketReader& reader, const Request& request, const Router& router) {
  Hub& hub = router.hub;
  const bool headOnly = request.method == "HEAD";
  const std::string path = checkUrlPath(request.target);
  const std::string& host = request.host;

  if (isLoopbackHost(host, router.portSuffix)) return routeLoopbackHost(reader, request, path, router);

  const std::string ending = ".localhost" + router.portSuffix;
  if (host.size() <= ending.size() || host.substr(host.size() - ending.size()) != ending) {
    return refuseOrigin(reader, request);
  }
  const std::string_view label = std::string_view(host).substr(0, host.size() - ending.size());
  const std::size_t dash = label.find('-');
  if (dash == std::string_view::npos) return refuseOrigin(reader, request);
  const std::string prefix(label.substr(0, dash));
  const bool appOrigin = prefix == "app";
  if (!appOrigin && !isToolId(prefix)) return refuseOrigin(reader, request);

  // Held until the answer is out: a change published meanwhile affects only later requests.
  const std::shared_ptr<const State> state = currentState(hub);
  const std::string_view key = label.substr(dash + 1);
  if (!keysEqual(key, state->settings.key)) return refuseOrigin(reader, request);
  const Tool* tool = nullptr;
  if (!appOrigin) {
    auto found = state->tools.find(prefix);
    // A tool that does not exist is refused like a wrong key.
    if (found == state->tools.end()) return refuseOrigin(reader, request);
    tool = &found->second;
  }

  if (path == wire::kAlivePath) {
    if (!isGetOrHead(request)) return refuse(reader, request, Status::MethodNotAllowed);
    return writeResponseHead(reader.client(), {.status = Status::NoContent,
                                               .keepAlive = request.keepAlive,
                                               .rules = &statusHeaderSet()});
  }
  if (path == wire::kStartPath) {
    // A tool's own pages learn where the start page lies, to hand out addresses that wait for
    // Dorivo (a source OBS loads before Dorivo runs would otherwise stay empty).
    if (appOrigin) return refuse(reader, request, Status::NotFound);
    if (!isGetOrHead(request)) return refuse(reader, request, Status::MethodNotAllowed);
    if (!isOwnPageRequest(request, toolOrigin(hub.port, prefix, key))) {
      return refuse(reader, request, Status::Forbidden);
    }
    return sendBody(reader.client(),
                    {.status = Status::Ok, .contentType = "application/json", .rules = &statusHeaderSet()},
                    "{\"startUrl\":" + jsonQuote(hub.startUrl) + "}", request);
  }
  if (path == wire::kEventsPath) {
    if (appOrigin) return refuse(reader, request, Status::NotFound);
    // A tool's streams belong to its own pages. Another tool's page can name this origin (it
    // knows the key from its own host name), and every stream it opened would take one of the
    // tool's few places; the browser says who asked, so such a stream is refused.
    if (!isOwnPageRequest(request, toolOrigin(hub.port, prefix, key))) {
      return refuse(reader, request, Status::Forbidden);
    }
    return openEventStream(reader, request, hub, prefix, key, reader.clientRef(),
                           router.streamLimits);
  }

  if (appOrigin) {
    if (hub.testHooks && startsWith(path, "/api/") && router.api) {
      return router.api(reader, request, path, hub, state, *router.apiHeaders);
    }
    return refuse(reader, request, Status::NotFound);
  }

  // The control API is never reachable from a tool's pages.
  if (startsWith(path, "/api/")) return refuse(reader, request, Status::NotFound);
  auto enabledEntry = state->settings.tools.find(prefix);
  const bool enabled = enabledEntry != state->settings.tools.end() && enabledEntry->second;
  if (path == wire::kRelayPath && router.relay) {
    if (!enabled) return refuse(reader, request, Status::NotFound);
    return router.relay(reader, request, hub, prefix, state->settings.key);
  }
  if (path == wire::kChannelPath && router.channel) {
    if (!enabled) return refuse(reader, request, Status::NotFound);
    return router.channel(reader, request, hub, prefix, state->settings.key);
  }
  if (startsWith(path, wire::kStorePrefix)) {
    if (!enabled) return refuse(reader, request, Status::NotFound);
    const std::string origin = toolOrigin(hub.port, prefix, key);
    if (!isOwnPageRequest(request, origin)) return refuse(reader, request, Status::Forbidden);
    return handleToolStore(reader, request, hub, prefix, origin, std::string_view(path).substr(wire::kStorePrefix.size()));
  }
  if (!isGetOrHead(request)) return refuse(reader, request, Status::MethodNotAllowed);
  if (!enabled) {
    return sendMessagePage(reader.client(), request, Status::NotFound, kDisabledToolText);
  }
  if (startsWith(path, wire::kLibraryPrefix)) {
    return serveLibraryFile(reader.client(), hub, path, headOnly, request.keepAlive);
  }
  if (path.empty()) {
    return sendText(reader.client(),
                    {.status = Status::BadRequest, .keepAlive = request.keepAlive, .rules = &tool->publicFolder},
                    headOnly);
  }
  return serveFile(reader.client(), tool->publicFolder, path, headOnly, request.keepAlive);
}

bool serveLibraryFile(Client& client, const Hub& hub, std::string_view path, bool headOnly,
                      bool keepAlive) {
  if (hub.lib.root.empty()) {
    return sendText(client, {.status = Status::NotFound, .keepAlive = keepAlive, .rules = &statusHeaderSet()},
                    headOnly);
  }
  // The prefix's last '/' stays: the rest is a path inside the library's folder.
  return serveFile(client, hub.lib, path.substr(wire::kLibraryPrefix.size() - 1), headOnly, keepAlive);
}

RequestHandler requestHandler(const Router& router) {
  return [&router](SocketReader& reader, Request& request) {
    return routeRequest(reader, request, router);
  };
}

}  // namespace dorivo
