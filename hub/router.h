#pragma once
// The loopback listener's request router: trusts only the Host. The plain loopback names get the
// running page; origins "<prefix>-<key>.localhost:<port>" (prefix "app" or a tool id) get
// liveness, the event stream, the control API or the tool's static files.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/header_rules.h"
#include "config/wire_words.h"
#include "http/listener.h"
#include "hub/event_streams.h"

namespace dorivo {

struct Hub;
struct Request;
struct State;

// The control API: given the decoded path, the State taken for this request and the API header
// set. The relay channel and the page channel: given the tool id and the State's key.
using ApiHandler = std::function<bool(SocketReader& reader, const Request& request,
                                      const std::string& path, Hub& hub,
                                      const std::shared_ptr<const State>& state,
                                      const ServedFolder& apiHeaders)>;
using RelayHandler = std::function<bool(SocketReader& reader, const Request& request, Hub& hub,
                                        const std::string& toolId, const std::string& key)>;

// What one listener's router knows besides the request. Built once per listener and shared
// read-only by its connection threads. An empty handler leaves its paths unwired: they are
// answered as any other path of their origin.
struct Router {
  Router(Hub& hub, ApiHandler api = {}, RelayHandler relay = {}, RelayHandler channel = {});

  Hub& hub;
  std::string portSuffix;        // ":" + the Hub's port
  const ServedFolder* apiHeaders;
  ApiHandler api;
  RelayHandler relay;
  RelayHandler channel;
  StreamLimits streamLimits;
};

// A browser that opens a page on an origin the router refuses (most often an address copied
// before the key was made new) gets this sentence on a page instead of a bare status line.
inline constexpr std::string_view kOutdatedAddressText =
    "この住所では開けません。Dorivo の鍵が新しくなったか、道具がなくなりました。"
    "Dorivo の設定の窓の「道具」で住所をコピーし直して、OBS に貼り直してください。";

inline constexpr std::string_view kDisabledToolText =
    "この道具は切ってあります。設定の窓で入れられます。";
// The running page of the plain loopback names: appName + this.
inline constexpr std::string_view kRunningTextTail =
    " は動いています。通知領域のアイコンから設定を開いてください。";

// Serves a file of the page library for a decoded path under wire::kLibraryPrefix; a plain 404 when
// the library's folder is missing.
bool serveLibraryFile(Client& client, const Hub& hub, std::string_view path, bool headOnly,
                      bool keepAlive);

// Answers one request, itself or through a handler. True when the answer went out whole and the
// connection may carry another request (the connection also needs the request's keepAlive).
bool routeRequest(SocketReader& reader, const Request& request, const Router& router);

// The router as the listener's handler. `router` must outlive the listener.
RequestHandler requestHandler(const Router& router);

}  // namespace dorivo
