#pragma once
// Pairing on the LAN listener: the pairing page, the pass code, the "vl_pair" cookie, and the
// router of every request that reaches the LAN listener. Only a browser that submitted the
// session's pass code (and kept its cookie) reaches the tool's iPad page, its files and the
// relay channel; five wrong codes end the session.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/header_rules.h"
#include "http/listener.h"
#include "http/status.h"
#include "relay/relay_session.h"

namespace dorivo {

struct Hub;
struct Request;

inline constexpr std::uint64_t kPairBodyLimit = 4096;  // {"code":"ABC234"} and room to spare
inline constexpr std::string_view kTokenAlphabet = "0123456789abcdef";
inline constexpr std::size_t kTokenLength = 32;  // 128 bits

// `count` characters of `alphabet` (16 or 32 characters), each from one secure random byte.
// Throws runtime_error "合い言葉を作れません" when the system's generator fails.
std::string makeRandomText(std::size_t count, std::string_view alphabet);

// The header set of the pairing page and of the pairing answers.
const ServedFolder& pairingHeaderSet();

// Judges one submitted code: 409 once ended, after five wrong codes or once
// paired; 200 with the new token for the pass code (letters a-z count as A-Z); else 401.
PairResult checkPairCode(Hub& hub, RelaySession& session, std::string_view code);

// Whether the Cookie header value carries the session's token as its one "vl_pair" cookie.
bool checkPairCookie(Hub& hub, RelaySession& session, std::string_view cookieHeader);

// Answers one request that arrived on the LAN listener. `pairPage` is the pair folder with the
// pairing header set. True when the connection may carry another request; a request without
// the session's cookie never keeps its connection.
bool handleLanRequest(SocketReader& reader, Request& request, Hub& hub,
                      RelaySession& session, const ServedFolder& pairPage);

}  // namespace dorivo
