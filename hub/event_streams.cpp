#include "hub/event_streams.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <utility>

#include "config/settings.h"
#include "http/request.h"
#include "http/responses.h"
#include "hub/hub.h"
#include "hub/relay_session.h"
#include "platform/system.h"
#include "text/json.h"

namespace dorivo {
namespace {

bool refuse(Client& client, Status status) {
  sendText(client, {.status = status, .rules = &statusHeaderSet()}, false);
  return false;
}

// Sends every queued event in order; false when the stream is no longer registered (or no
// longer the session's iPad stream), is closed, or a send fails. The queue is moved out first
// so no byte is sent under the Hub's lock.
bool flush(Hub& hub, EventStream& stream, RelaySession* session, std::uint64_t deadline) {
  std::deque<std::string> queue;
  const bool taken = session != nullptr ? takeIpadPending(hub, *session, stream, queue)
                                        : takePending(hub, stream, queue);
  if (!taken) return false;
  for (const std::string& text : queue) {
    if (!sendOnStream(stream, text, deadline)) return false;
  }
  return true;
}

// Waits for the page (anything it sends, or its end) or the stream's wake event. Gives 0 for the
// wake event, 1 for the page, or kWaitTimedOut / kWaitFailed.
int waitForStream(EventStream& stream, platform::SocketWatch* watch, int timeoutMs) {
  std::array<platform::Event*, 1> events{&stream.wakeEvent};
  if (watch != nullptr) {
    std::array<platform::SocketWatch*, 1> watches{watch};
    return platform::waitForAny(events, watches, timeoutMs);
  }
  // A connection without a socket (in memory) is looked at between short waits.
  int slice = timeoutMs < 0 ? 200 : std::min(timeoutMs, 200);
  int result = platform::waitForAny(events, {}, slice);
  if (result != platform::kWaitTimedOut) return result;
  if (stream.client->waitReadable(0) != platform::Readiness::TimedOut) return 1;
  return slice == timeoutMs ? platform::kWaitTimedOut : 0;
}

}  // namespace

bool openEventStream(SocketReader& reader, const Request& request, Hub& hub,
                     const std::string& name, std::string_view key,
                     const std::shared_ptr<Client>& client, const StreamLimits& limits,
                     RelaySession* session) {
  Client& connection = *client;
  if (request.method != "GET") {
    writeResponseHead(connection, {.status = Status::MethodNotAllowed,
                                   .contentType = "text/plain; charset=utf-8",
                                   .rules = &statusHeaderSet(),
                                   .allow = "GET"});
    return false;
  }
  // A stream is one-way: a body, or a second request already behind this one, is refused.
  if (request.contentLength != 0 || request.chunked || !reader.buffer.empty()) {
    return refuse(connection, Status::BadRequest);
  }

  auto stream = std::make_shared<EventStream>(client, name);
  if (!stream->wakeEvent.valid()) return refuse(connection, Status::ServiceUnavailable);
  std::optional<platform::SocketWatch> watch;
  if (const platform::UniqueSocket* socket = connection.socket()) {
    watch.emplace(*socket, platform::Watch::ReadOrClose);
    if (!watch->valid()) return refuse(connection, Status::ServiceUnavailable);
  }

  // Held from before registration until after the first flush, so no other writer reaches the
  // socket before the head, the retry line and the events queued in between.
  SendRight right(*stream);
  right.acquire(kNoDeadline);
  Status status = session != nullptr ? attachIpadStream(hub, *session, stream)
                                  : registerToolStream(hub, stream, key, limits);
  if (status != Status::Ok) {
    watch.reset();  // the refusal is sent like any answer
    return refuse(connection, status);
  }
  if (watch) stream->watch = &*watch;

  platform::SocketWatch* watched = watch ? &*watch : nullptr;
  std::uint64_t deadline = platform::tickMs() + limits.sendTimeoutMs;
  bool open = sendOnStream(*stream, kEventStreamHead, deadline) &&
              sendOnStream(*stream, session != nullptr ? kIpadRetryLine : kToolRetryLine,
                           deadline) &&
              flush(hub, *stream, session, deadline);
  right.release();

  std::uint64_t nextKeep = platform::tickMs() + limits.keepMs;
  while (open && !stream->closed.load()) {
    std::uint64_t now = platform::tickMs();
    int result = platform::kWaitTimedOut;
    if (now < nextKeep) {
      auto wait = std::min<std::uint64_t>(nextKeep - now, std::numeric_limits<int>::max());
      result = waitForStream(*stream, watched, static_cast<int>(wait));
    }
    deadline = platform::tickMs() + limits.sendTimeoutMs;
    if (result == platform::kWaitTimedOut) {
      if (platform::tickMs() < nextKeep) continue;  // an in-memory slice ended early
      if (!right.acquire(deadline)) break;
      open = sendOnStream(*stream, kKeepComment, deadline);
      right.release();
      nextKeep = platform::tickMs() + limits.keepMs;
    } else if (result == 0) {
      // Comments keep their own rhythm whatever else is sent.
      if (!right.acquire(deadline)) break;
      open = flush(hub, *stream, session, deadline);
      right.release();
    } else {
      break;  // the page sent something or went away, or the wait failed
    }
  }

  closeStream(*stream, false);
  // Out of the registry first: the presence events this causes need not wait for a relay
  // delivery that still holds the send right.
  if (session != nullptr) {
    detachIpadStream(hub, *session, *stream);
  } else {
    unregisterToolStream(hub, *stream);
  }
  // Another writer may be sending with the watch; it goes once the send right is free.
  right.acquire(kNoDeadline);
  stream->watch = nullptr;
  watch.reset();
  right.release();
  return false;
}

Status registerToolStream(Hub& hub, const std::shared_ptr<EventStream>& stream, std::string_view key,
                       const StreamLimits& limits) {
  platform::MutexLock guard(hub.lock);
  // The router compared the key too, but it may have changed since.
  std::shared_ptr<const State> state = currentState(hub);
  if (!keysEqual(key, state->settings.key)) return Status::Forbidden;
  if (!state->tools.contains(stream->name)) return Status::NotFound;
  auto enabled = state->settings.tools.find(stream->name);
  if (enabled == state->settings.tools.end() || !enabled->second) return Status::NotFound;
  // Both counts include closed streams whose threads have not yet unregistered them.
  auto sameName = std::count_if(hub.streams.begin(), hub.streams.end(),
                                [&](const auto& other) { return other->name == stream->name; });
  if (hub.streamsClosed || hub.streams.size() >= limits.maxStreams ||
      static_cast<std::size_t>(sameName) >= limits.maxStreamsPerTool) {
    return Status::ServiceUnavailable;
  }
  hub.streams.push_back(stream);
  // A dock page that opens while the iPad of its tool is connected learns it first thing.
  const RelaySession* relay = hub.relaySession.get();
  if (relay != nullptr && relay->endReason == EndReason::None && relay->tool == stream->name) {
    sendConnected(*stream, "ipad", relay->ipadStream && !relay->ipadStream->closed.load());
    dockPresenceChanged(hub, stream->name);
  }
  return Status::Ok;
}

void unregisterToolStream(Hub& hub, const EventStream& stream) {
  platform::MutexLock guard(hub.lock);
  auto found = std::find_if(hub.streams.begin(), hub.streams.end(),
                            [&](const auto& other) { return other.get() == &stream; });
  if (found == hub.streams.end()) return;
  hub.streams.erase(found);
  dockPresenceChanged(hub, stream.name);
}

void broadcastAction(Hub& hub, std::string_view toolId, std::string_view actionId) {
  std::string text = "event: action\ndata: {\"action\":" + jsonQuote(actionId) + "}\n\n";
  platform::MutexLock guard(hub.lock);
  for (const auto& stream : hub.streams) {
    if (stream->name == toolId && !stream->closed.load()) enqueueEvent(*stream, text);
  }
}

void closeAllStreams(Hub& hub) {
  platform::MutexLock guard(hub.lock);
  hub.streamsClosed = true;
  for (const auto& stream : hub.streams) closeStream(*stream, false);
  hub.streams.clear();
}

bool takePending(Hub& hub, EventStream& stream, std::deque<std::string>& out) {
  platform::MutexLock guard(hub.lock);
  if (stream.closed.load()) return false;
  auto found = std::find_if(hub.streams.begin(), hub.streams.end(),
                            [&](const auto& other) { return other.get() == &stream; });
  if (found == hub.streams.end()) return false;
  std::swap(stream.pending, out);
  return true;
}

}  // namespace dorivo
