#pragma once
// The page channel: a tool's page POSTs a short JSON message to "/__vaskel/channel" on its own
// origin and the program writes it at once, as "event: channel", into every open event stream of
// the same tool on the loopback listener, the sender's own page included. In OBS a custom
// browser dock and a browser source live in separate browser contexts, so this is how a dock
// page reaches its overlay. Delivery is the relay's: now or not at all, no copy per receiver,
// and a receiver that can't keep up is dropped rather than buffered.
#include <cstdint>
#include <string>
#include <string_view>

#include "config/wire_words.h"
#include "http/listener.h"

namespace dorivo {

struct Hub;
struct Request;

inline constexpr std::string_view kChannelEventLine = "event: channel\n";
static_assert(wire::isEventLine(kChannelEventLine, wire::kChannelEvent));
inline constexpr std::uint64_t kChannelBodyLimit = 65536;

// The times of one channel POST, in one place so tests can shorten them.
struct ChannelLimits {
  int turnMs = 5000;      // waiting for the tool's turn
  int deliveryMs = 5000;  // delivering to every receiver
};

// A channel POST from a page on the origin of `toolId` whose Host carried `key`. Answers 202
// {"received":N} when N streams got the whole message, 409 {"received":0} when none did, 503 when
// the tool's turn did not come within its time, 405 for another method, and the body gate's
// refusals bare. True when the connection may carry another request (never, for a POST).
bool handleChannelPost(SocketReader& reader, const Request& request, Hub& hub,
                       const std::string& toolId, const std::string& key,
                       const ChannelLimits& limits = {});

// The loopback router's channel handler.
bool handleToolChannelPost(SocketReader& reader, const Request& request, Hub& hub,
                           const std::string& toolId, const std::string& key);

}  // namespace dorivo
