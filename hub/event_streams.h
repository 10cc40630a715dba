#pragma once
// The tool pages' event streams: answering "/__vaskel/events", the registry of open streams in
// the Hub (hub.streams, hub.streamsClosed, guarded by hub.lock) and the events sent to them.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "http/event_stream.h"
#include "http/listener.h"
#include "http/status.h"

namespace dorivo {

struct Hub;
struct Request;

struct RelaySession;

// How soon a page's browser tries again after its stream broke: a tool page on this PC soon
// finds Dorivo back; the iPad, over Wi-Fi, is told sooner, so a drawing is not held up.
inline constexpr std::string_view kToolRetryLine = "retry: 5000\n\n";
inline constexpr std::string_view kIpadRetryLine = "retry: 3000\n\n";

// Answers a GET "/__vaskel/events" on a tool origin and runs the stream on this connection
// thread until it ends. `key` is the key from the Host. Always gives false (no reuse).
// With a relay session it is the iPad's stream instead: held by the session rather than the
// registry, with `name` the session's tool and an empty key.
bool openEventStream(SocketReader& reader, const Request& request, Hub& hub,
                     const std::string& name, std::string_view key,
                     const std::shared_ptr<Client>& client,
                     const StreamLimits& limits = kStreamLimits,
                     RelaySession* session = nullptr);

// Registry operations; registerToolStream gives Ok, Forbidden, NotFound or ServiceUnavailable. Both take the Hub's lock
// and tell a relay session of the same tool that its dock streams changed.
Status registerToolStream(Hub& hub, const std::shared_ptr<EventStream>& stream, std::string_view key,
                       const StreamLimits& limits = kStreamLimits);
void unregisterToolStream(Hub& hub, const EventStream& stream);

// Queues "event: action" for every open stream of the tool. Takes the Hub's lock; never blocks
// on a socket, so the UI thread may call it.
void broadcastAction(Hub& hub, std::string_view toolId, std::string_view actionId);

// At shutdown: under the Hub's lock, sets streamsClosed, closes every registered stream and
// empties the registry; every later registration gets 503.
void closeAllStreams(Hub& hub);

// Moves a registered, open stream's pending events into `out` (empty); false otherwise.
bool takePending(Hub& hub, EventStream& stream, std::deque<std::string>& out);

}  // namespace dorivo
