#pragma once
// The relay channel: a page POSTs a message to "/__vaskel/relay" on its own origin and the
// program writes it at once into the other side's event streams, from the iPad to every dock
// stream of the tool ("event: relay") and from the dock to the iPad's stream ("event: msg").
// A message is delivered now or not at all: no queue, no copy per receiver, and a receiver that
// can't keep up within 5 seconds is dropped rather than buffered.
#include <array>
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
class RelaySession;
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

// One receiver during one delivery. The pieces of the line being sent point into the event line
// constant and the message body; nothing is copied.
struct RelayTarget {
  std::shared_ptr<EventStream> stream;
  std::uint64_t ticket = 0;  // the message's place in the stream's delivery line
  bool rightHeld = false;
  std::array<std::string_view, 4> pieces{};  // event line, "data: ", the line, its end
  std::string_view rest;                     // the body after the current line
  bool lastLine = false;
  bool someSent = false;
};

// One message on its way to its receivers. Made while the sender holds its direction's turn, it
// takes the message's place in every receiver's delivery line at once; the sender then gives the
// turn back and runs the delivery. So each receiver gets the messages in the order of the turn,
// while a receiver that stops reading holds up only the messages to itself, never the next
// message to the others.
class RelayDelivery {
 public:
  RelayDelivery(const std::vector<std::shared_ptr<EventStream>>& streams,
                std::string_view eventLine, std::string_view body);
  RelayDelivery(const RelayDelivery&) = delete;
  RelayDelivery& operator=(const RelayDelivery&) = delete;
  // Leaves every line still held; a receiver that got part of the message is closed.
  ~RelayDelivery();

  // Frames the body line by line behind the event line and writes it to every receiver within
  // `deliveryMs`, taking a receiver's send right only when it is free and the message is first in
  // that receiver's line, and never waiting on one socket. Stops early once `endEvent` (if given)
  // is set. Gives how many receivers got the whole message. Receivers left behind with part of
  // it, or (dock side) with none of it, are closed: their pages reconnect and know they missed
  // something. So is a receiver that has been behind for more than `deliveryMs` across messages
  // (deliveryLagMs), though each message alone would reach it in time. Runs once.
  std::size_t run(platform::Event* endEvent, int deliveryMs);

 private:
  std::vector<RelayTarget> targets_;
};

// A whole delivery at once, for a sender that has no turn to give back early.
std::size_t writeRelayMessage(const std::vector<std::shared_ptr<EventStream>>& targets,
                              std::string_view eventLine, std::string_view body,
                              platform::Event* endEvent, int deliveryMs = 5000);

}  // namespace dorivo
