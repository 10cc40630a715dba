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
#include "hub/relay_link.h"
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
bool flush(Hub& hub, EventStream& stream, IpadStreamHolder* ipad, std::uint64_t deadline) {
  std::deque<std::string> queue;
  const bool taken = ipad != nullptr ? ipad->takePending(stream, queue)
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
                     IpadStreamHolder* ipad) {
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
  Status status = ipad != nullptr ? ipad->attach(stream)
                                  : registerToolStream(hub, stream, key, limits);
  if (status != Status::Ok) {
    watch.reset();  // the refusal is sent like any answer
    return refuse(connection, status);
  }
  if (watch) stream->watch = &*watch;

  platform::SocketWatch* watched = watch ? &*watch : nullptr;
  std::uint64_t deadline = platform::tickMs() + limits.sendTimeoutMs;
  bool open = sendOnStream(*stream, kEventStreamHead, deadline) &&
              sendOnStream(*stream, ipad != nullptr ? kIpadRetryLine : kToolRetryLine,
                           deadline) &&
              flush(hub, *stream, ipad, deadline);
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
      open = flush(hub, *stream, ipad, deadline);
      right.release();
    } else {
      break;  // the page sent something or went away, or the wait failed
    }
  }

  closeStream(*stream, false);
  // Out of the registry first: the presence events this causes need not wait for a relay
  // delivery that still holds the send right.
  if (ipad != nullptr) {
    ipad->detach(*stream);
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

Status EventStreamRegistry::add(const std::shared_ptr<EventStream>& stream, std::string_view key,
                                const std::atomic<std::shared_ptr<const State>>& state,
                                const StreamLimits& limits) {
  Lock guard(*this);
  // The router compared the key too, but it may have changed since.
  const std::shared_ptr<const State> now = state.load();
  if (!keysEqual(key, now->settings.key)) return Status::Forbidden;
  if (!now->tools.contains(stream->name)) return Status::NotFound;
  auto enabled = now->settings.tools.find(stream->name);
  if (enabled == now->settings.tools.end() || !enabled->second) return Status::NotFound;
  // Both counts include closed streams whose threads have not yet unregistered them.
  auto sameName = std::count_if(streams_.begin(), streams_.end(),
                                [&](const auto& other) { return other->name == stream->name; });
  if (closed_ || streams_.size() >= limits.maxStreams ||
      static_cast<std::size_t>(sameName) >= limits.maxStreamsPerTool) {
    return Status::ServiceUnavailable;
  }
  streams_.push_back(stream);
  // A dock page that opens while the iPad of its tool is connected learns it first thing.
  if (relay_ != nullptr) relay_->dockAdded(*stream);
  return Status::Ok;
}

void EventStreamRegistry::remove(const EventStream& stream) {
  Lock guard(*this);
  auto found = std::find_if(streams_.begin(), streams_.end(),
                            [&](const auto& other) { return other.get() == &stream; });
  if (found == streams_.end()) return;
  streams_.erase(found);
  if (relay_ != nullptr) relay_->dockRemoved(stream.name);
}

void EventStreamRegistry::sendToTool(std::string_view toolId, const std::string& text) {
  Lock guard(*this);
  sendToToolLocked(toolId, text);
}

void EventStreamRegistry::sendToToolLocked(std::string_view toolId, const std::string& text) {
  for (const auto& stream : streams_) {
    if (stream->name == toolId && !stream->closed.load()) enqueueEvent(*stream, text);
  }
}

void EventStreamRegistry::closeAll() {
  Lock guard(*this);
  closed_ = true;
  for (const auto& stream : streams_) closeStream(*stream, false);
  streams_.clear();
}

bool EventStreamRegistry::takePending(EventStream& stream, std::deque<std::string>& out) {
  Lock guard(*this);
  if (stream.closed.load()) return false;
  auto found = std::find_if(streams_.begin(), streams_.end(),
                            [&](const auto& other) { return other.get() == &stream; });
  if (found == streams_.end()) return false;
  std::swap(stream.pending, out);
  return true;
}

std::vector<std::shared_ptr<EventStream>> EventStreamRegistry::openStreams(
    std::string_view toolId) const {
  Lock guard(*this);
  return openStreamsLocked(toolId);
}

std::vector<std::shared_ptr<EventStream>> EventStreamRegistry::openStreamsLocked(
    std::string_view toolId) const {
  std::vector<std::shared_ptr<EventStream>> open;
  for (const auto& stream : streams_) {
    if (stream->name == toolId && !stream->closed.load()) open.push_back(stream);
  }
  return open;
}

bool EventStreamRegistry::hasOpenStream(std::string_view toolId) const {
  return std::any_of(streams_.begin(), streams_.end(), [&](const auto& stream) {
    return stream->name == toolId && !stream->closed.load();
  });
}

std::vector<std::shared_ptr<EventStream>> EventStreamRegistry::all() const {
  Lock guard(*this);
  return streams_;
}

void EventStreamRegistry::addUnchecked(const std::shared_ptr<EventStream>& stream) {
  Lock guard(*this);
  streams_.push_back(stream);
}

bool EventStreamRegistry::closed() const {
  Lock guard(*this);
  return closed_;
}

void EventStreamRegistry::publish(std::atomic<std::shared_ptr<const State>>& current,
                                  std::shared_ptr<const State> next) {
  std::shared_ptr<const State> previous;  // let go of after the lock, by the last reader
  Lock guard(*this);
  previous = current.load();
  const bool keyChanged = !previous || !keysEqual(previous->settings.key, next->settings.key);
  if (relay_ != nullptr) relay_->stateChanging(*next, keyChanged);
  std::erase_if(streams_, [&](const std::shared_ptr<EventStream>& stream) {
    if (!keyChanged && isToolEnabled(*next, stream->name)) return false;
    closeStream(*stream, false);
    return true;
  });
  current.store(std::move(next));
}

void EventStreamRegistry::watch(RelayLink* relay) {
  Lock guard(*this);
  relay_ = relay;
}

Status registerToolStream(Hub& hub, const std::shared_ptr<EventStream>& stream, std::string_view key,
                          const StreamLimits& limits) {
  return hub.streams.add(stream, key, hub.state, limits);
}

void unregisterToolStream(Hub& hub, const EventStream& stream) { hub.streams.remove(stream); }

void broadcastAction(Hub& hub, std::string_view toolId, std::string_view actionId) {
  hub.streams.sendToTool(toolId, "event: action\ndata: {\"action\":" + jsonQuote(actionId) + "}\n\n");
}

void closeAllStreams(Hub& hub) { hub.streams.closeAll(); }

bool takePending(Hub& hub, EventStream& stream, std::deque<std::string>& out) {
  return hub.streams.takePending(stream, out);
}

std::string connectedEvent(std::string_view name, bool connected) {
  return "event: " + std::string(name) + "\ndata: {\"connected\":" +
         (connected ? "true" : "false") + "}\n\n";
}

void sendConnected(EventStream& stream, std::string_view name, bool connected) {
  enqueueEvent(stream, connectedEvent(name, connected));
}

}  // namespace dorivo
