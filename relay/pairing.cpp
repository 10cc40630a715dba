#include "relay/pairing.h"

#include <stdexcept>
#include <vector>

#include "config/settings.h"
#include "config/tools.h"
#include "config/wire_words.h"
#include "http/bodies.h"
#include "http/request.h"
#include "http/responses.h"
#include "http/static_files.h"
#include "hub/event_streams.h"
#include "hub/hub.h"
#include "hub/router.h"
#include "platform/system.h"
#include "relay/pairing_texts.h"
#include "relay/relay_channel.h"
#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

bool pairingPost(SocketReader& reader, const Request& request, Hub& hub, RelaySession& session,
                 const Tool& tool) {
  if (request.method != "POST") return sendStatus(reader.client(), request, Status::MethodNotAllowed, "POST");
  // host is fixed before the listener starts, so it is read without the lock.
  if (auto refusal = checkBodyHead(reader, request, "http://" + session.host, kPairBodyLimit)) {
    return sendStatus(reader.client(), request, *refusal);
  }
  std::string body;
  if (auto refusal = readBody(reader, request, body, kPairBodyLimit)) {
    return sendStatus(reader.client(), request, *refusal);
  }
  std::string code;
  try {
    code = parsePairCode(body);
  } catch (const std::runtime_error&) {
    return sendStatus(reader.client(), request, Status::BadRequest);  // a malformed body costs no try
  }

  const PairResult result = checkPairCode(hub, session, code);
  if (result.status == Status::Ok) {
    // From now on the listener keeps room for this address (see the session's admission).
    relayOf(hub).setPairedPeer(session, reader.client().peer);
  }
  if (result.status == Status::Conflict) return sendStatus(reader.client(), request, Status::Conflict);
  if (result.status == Status::Unauthorized) {
    const bool sent = sendBody(reader.client(),
                               {.status = Status::Unauthorized,
                                .contentType = "application/json",
                                .rules = &pairingHeaderSet()},
                               "{\"left\":" + std::to_string(result.left) + "}", request);
    if (result.left == 0) {
      // After the answer, so the page can still say why the session is over.
      endRelay(hub, session, EndReason::WrongCode);
    }
    return sent;
  }
  const std::string cookie = pairCookieValue(result.token);
  return sendBody(reader.client(),
                  {.status = Status::Ok,
                   .contentType = "application/json",
                   .rules = &pairingHeaderSet(),
                   .setCookie = cookie},
                  "{\"next\":" + jsonQuote(tool.ipad) + "}", request);
}

// The pairing page's files other than the page itself, by raw target: the page needs no path
// but "/", which is also what a home-screen shortcut opens. Empty for any other target.
std::string_view pairingAsset(const Request& request) {
  if (request.target == "/?asset=pair.js") return "/pair.js";
  if (request.target == "/?asset=pair.css") return "/pair.css";
  if (request.target == "/?asset=manifest.json") return "/manifest.json";
  return {};
}

// "/" before pairing: the raw target picks the asset, so that the page needs no other path.
bool pairingPage(SocketReader& reader, const Request& request, const ServedFolder& pairPage) {
  std::string_view file = pairingAsset(request);
  if (file.empty()) file = "/pair.html";
  return serveFile(reader.client(), pairPage, file, request.method == "HEAD", request.keepAlive);
}

// A manifest's iPad path may hold what a URL must not (a space, quotes): percent-encoded here.
std::string locationOf(std::string_view path) {
  static constexpr std::string_view kUnsafe = "\"<>\\^`{|} ";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || kUnsafe.find(c) != std::string_view::npos) {
      text.push_back('%');
      text.push_back(kHex[byte >> 4]);
      text.push_back(kHex[byte & 15]);
    } else {
      text.push_back(c);
    }
  }
  return text;
}

bool seeOther(SocketReader& reader, const Request& request, std::string_view path) {
  const std::string location = locationOf(path);
  return sendText(reader.client(),
                  {.status = Status::SeeOther,
                   .keepAlive = request.keepAlive,
                   .rules = &statusHeaderSet(),
                   .location = location},
                  request.method == "HEAD");
}

}  // namespace

std::string makeRandomText(std::size_t count, std::string_view alphabet) {
  std::vector<unsigned char> bytes(count);
  if (!platform::secureRandom(bytes.data(), bytes.size())) {
    throw std::runtime_error("合い言葉を作れません");
  }
  std::string text;
  text.reserve(count);
  // The alphabets have 16 or 32 characters, so masking keeps every character equally likely.
  for (unsigned char byte : bytes) text.push_back(alphabet[byte & (alphabet.size() - 1)]);
  return text;
}

const ServedFolder& pairingHeaderSet() {
  static const ServedFolder set = defaultHeaderRules(
      "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  return set;
}

PairResult checkPairCode(Hub& hub, RelaySession& session, std::string_view code) {
  return relayOf(hub).checkCode(session, code);
}

bool checkPairCookie(Hub& hub, RelaySession& session, std::string_view cookieHeader) {
  return relayOf(hub).checkToken(session, findPairCookie(cookieHeader));
}

bool handleLanRequest(SocketReader& reader, Request& request, Hub& hub,
                      RelaySession& session, const ServedFolder& pairPage) {
  const std::string path = checkUrlPath(request.target);
  const bool headOnly = request.method == "HEAD";
  const bool paired = checkPairCookie(hub, session, request.cookie);
  // Only the paired iPad keeps a connection open between requests: the listener has few
  // slots, and any device on the home network could otherwise sit on them.
  if (!paired) request.keepAlive = false;
  // host, tool and state are fixed before the listener starts.
  if (request.host != session.host) return sendStatus(reader.client(), request, Status::Forbidden);
  const Tool& tool = session.state->tools.at(session.tool);

  if (path == wire::kPairPath) return pairingPost(reader, request, hub, session, tool);

  if (paired) {
    if (path == wire::kRelayPath) {
      if (request.method == "GET") {
        // The cookie is not tied to the port: any other service on this address gets it too and
        // counts as the same site. A browser that says the stream was asked for by another
        // origin is refused; browsers that send no such header keep working.
        if (!request.fetchSite.empty() && request.fetchSite != "same-origin") {
          return sendStatus(reader.client(), request, Status::Forbidden);
        }
        IpadStream ipad(relayOf(hub), session);
        return openEventStream(reader, request, hub, session.tool, {}, reader.clientRef(),
                               kStreamLimits, &ipad);
      }
      return handleRelayPost(reader, request, hub, &session, session.tool, {});
    }
    if (!isGetOrHead(request)) return sendStatus(reader.client(), request, Status::MethodNotAllowed, "GET, HEAD");
    if (path.empty()) return sendStatus(reader.client(), request, Status::BadRequest);
    if (path.starts_with(wire::kLibraryPrefix)) {
      return serveLibraryFile(reader.client(), hub, path, headOnly, request.keepAlive);
    }
    // "/" is the tool's own page when its folder has one, for every request. A tool without one
    // would answer the pairing address (a bookmark, the home-screen shortcut) with a 404: a page
    // load goes on to the iPad page instead, unless that page is "/" itself (a query after "/"
    // changes nothing), and the pairing page's own files stay reachable for the shortcut.
    if (path == "/" && !hasServableFile(tool.publicFolder, path)) {
      if (request.navigation && checkUrlPath(tool.ipad) != "/") return seeOther(reader, request, tool.ipad);
      if (!pairingAsset(request).empty()) return pairingPage(reader, request, pairPage);
    }
    return serveFile(reader.client(), tool.publicFolder, path, headOnly, request.keepAlive);
  }

  if (path != "/") {
    // A page reloaded after its session ended, or opened from an old shortcut: the browser goes
    // to the pairing page instead of showing a bare refusal; scripts still get the 401.
    if (request.navigation && isGetOrHead(request)) return seeOther(reader, request, "/");
    return sendStatus(reader.client(), request, Status::Unauthorized);
  }
  if (!isGetOrHead(request)) return sendStatus(reader.client(), request, Status::MethodNotAllowed, "GET, HEAD");
  return pairingPage(reader, request, pairPage);
}

}  // namespace dorivo
