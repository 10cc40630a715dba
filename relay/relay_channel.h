#pragma once
// The relay channel: a page POSTs a message to "/__vaskel/relay" on its own origin and the
// program writes it at once into the other side's event streams, from the iPad to every dock
// stream of the tool ("event: relay") and from the dock to the iPad's stream ("event: msg").
// A message is delivered now or not at all: no queue, no copy per receiver, and a receiver that
// can't keep up within 5 seconds is dropped rather than buffered.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/wire_words.h"
#include "http/event_stream.h"
#include "http/listener.h"

namespace dorivo {

struct Hub;
struct RelaySession;
struct Request;

inline constexpr std::string_view kToDockEventLine = "event: relay\n";
inline constexpr std::string_view kToIpadEventLine = "event: msg\n";
static_assert(wire::isEventLine(kToDockEventLine, wire::kRelayEvent));
static_assert(wire::isEventLine(kToIpadEventLine, wire::kMessageEvent));
// A relay message's body at most: a whole drawing's worth of strokes.
inline constexpr std::uint64_t kRelayBodyLimit = 8388608;

// The times of one relay POST, in one place so tests can shorten them.
struct RelayLimits {
  int turnMs = 5000;      // waiting for the direction's turn
  int deliveryMs = 5000;  // delivering to every receiver
};

// A relay POST. With a session it came from the paired iPad on the LAN listener; without one
// from a dock page on the tool origin `toolId` whose Host carried `key`. True when the connection
// may carry another request (never, for a POST).
bool handleRelayPost(SocketReader& reader, const Request& request, Hub& hub,
                     RelaySession* session, const std::string& toolId, const std::string& key,
                     const RelayLimits& limits = {});

// The loopback router's relay handler: handleRelayPost from a dock page.
bool handleDockRelayPost(SocketReader& reader, const Request& request, Hub& hub,
                         const std::string& toolId, const std::string& key);

// The running session's number when it relays `toolId` and `key` is the current key; else 0.
std::uint64_t activeRelayNumber(Hub& hub, std::string_view toolId, std::string_view key);

// The receivers of one message. From the iPad (`session` given): every open dock stream of the
// tool, and the idle cut starts again. From a dock: the iPad's open stream, when `number` is
// still the running session's.
std::vector<std::shared_ptr<EventStream>> relayTargets(Hub& hub, RelaySession* session,
                                                       std::uint64_t number);

// Frames `body` line by line behind `eventLine` and writes it to every target within
// `deliveryMs`, taking each target's send right only while it is free and never waiting on one
// socket. Stops early once `endEvent` (if given) is set. Gives how many targets received the
// whole message. Targets left behind with part of it, or (dock side) with none of it, are
// closed: their pages reconnect and know they missed something.
std::size_t writeRelayMessage(const std::vector<std::shared_ptr<EventStream>>& targets,
                              std::string_view eventLine, std::string_view body,
                              platform::Event* endEvent, int deliveryMs = 5000);

}  // namespace dorivo
