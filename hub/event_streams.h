#pragma once
// The tool pages' event streams: answering "/__vaskel/events", the registry of open streams
// (EventStreamRegistry, one per Hub) and the events sent to them.
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/event_stream.h"
#include "http/listener.h"
#include "http/status.h"
#include "platform/mutex.h"

namespace dorivo {

struct Hub;
struct Request;
struct State;
class Relay;
class RelayLink;

// How soon a page's browser tries again after its stream broke: a tool page on this PC soon
// finds Dorivo back; the iPad, over Wi-Fi, is told sooner, so a drawing is not held up.
inline constexpr std::string_view kToolRetryLine = "retry: 5000\n\n";
inline constexpr std::string_view kIpadRetryLine = "retry: 3000\n\n";

// The open tool streams, their pending queues, and whether streams are still taken.
//
// Its lock is the one lock of the tool streams AND of the relay's state (the session, its
// presence, its counters): the relay's presence events go to these same streams and must be
// judged together with them, so the relay (a friend for that one reason) marks its members
// GUARDED_BY this lock and takes it through EventStreamRegistry::Lock. Nothing else can reach
// the lock or the members it guards. Never held across file or network input or output.
class EventStreamRegistry {
 public:
  class SCOPED_CAPABILITY Lock {
   public:
    explicit Lock(const EventStreamRegistry& registry) ACQUIRE(registry.mutex_)
        : guard_(registry.mutex_) {}
    ~Lock() RELEASE() {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    platform::MutexLock guard_;
  };

  EventStreamRegistry() = default;
  EventStreamRegistry(const EventStreamRegistry&) = delete;
  EventStreamRegistry& operator=(const EventStreamRegistry&) = delete;

  // Registers a tool stream: Ok, or Forbidden (the key is not the current one), NotFound (the
  // tool is missing or disabled), ServiceUnavailable (closed, or too many streams). The State
  // is read under the lock, so a State published meanwhile is judged with its streams.
  Status add(const std::shared_ptr<EventStream>& stream, std::string_view key,
             const std::atomic<std::shared_ptr<const State>>& state, const StreamLimits& limits)
      EXCLUDES(mutex_);
  void remove(const EventStream& stream) EXCLUDES(mutex_);
  // Queues `text` for every open stream of the tool; never blocks on a socket.
  void sendToTool(std::string_view toolId, const std::string& text) EXCLUDES(mutex_);
  // At shutdown: closes every stream and empties the registry; every later add is refused.
  void closeAll() EXCLUDES(mutex_);
  // Moves a registered, open stream's pending events into `out` (empty); false otherwise.
  bool takePending(EventStream& stream, std::deque<std::string>& out) EXCLUDES(mutex_);
  // The open streams of the tool, to write to without the lock.
  std::vector<std::shared_ptr<EventStream>> openStreams(std::string_view toolId) const
      EXCLUDES(mutex_);
  // Every registered stream, open or not yet unregistered, oldest first.
  std::vector<std::shared_ptr<EventStream>> all() const EXCLUDES(mutex_);
  // Registers a stream as it is, without the admission's checks: for tests of what follows.
  void addUnchecked(const std::shared_ptr<EventStream>& stream) EXCLUDES(mutex_);
  bool closed() const EXCLUDES(mutex_);

  // Under the lock: tells the relay, closes the streams that `next` invalidates (all of them
  // when the key changed, else those of tools missing or disabled in it), then stores `next`
  // in `current`.
  void publish(std::atomic<std::shared_ptr<const State>>& current,
               std::shared_ptr<const State> next) EXCLUDES(mutex_);

  // The relay told of streams from now on (set once, when the relay is first used).
  void watch(RelayLink* relay) EXCLUDES(mutex_);

  // For the relay, under the lock.
  bool hasOpenStream(std::string_view toolId) const REQUIRES(mutex_);
  void sendToToolLocked(std::string_view toolId, const std::string& text) REQUIRES(mutex_);
  std::vector<std::shared_ptr<EventStream>> openStreamsLocked(std::string_view toolId) const
      REQUIRES(mutex_);
  bool closedLocked() const REQUIRES(mutex_) { return closed_; }

 private:
  friend class Relay;

  mutable platform::Mutex mutex_;
  std::vector<std::shared_ptr<EventStream>> streams_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
  RelayLink* relay_ GUARDED_BY(mutex_) = nullptr;
};

// Who holds the iPad's stream of a relay session in place of the registry.
class IpadStreamHolder {
 public:
  virtual ~IpadStreamHolder() = default;
  // Ok, or Conflict when the session has ended or streams are closed.
  virtual Status attach(const std::shared_ptr<EventStream>& stream) = 0;
  virtual void detach(const EventStream& stream) = 0;
  virtual bool takePending(EventStream& stream, std::deque<std::string>& out) = 0;
};

// Answers a GET "/__vaskel/events" on a tool origin and runs the stream on this connection
// thread until it ends. `key` is the key from the Host. Always gives false (no reuse).
// With `ipad` set it is the iPad's stream of a relay session instead: attached to the session
// rather than the registry, with `name` the session's tool and an empty key.
bool openEventStream(SocketReader& reader, const Request& request, Hub& hub,
                     const std::string& name, std::string_view key,
                     const std::shared_ptr<Client>& client,
                     const StreamLimits& limits = kStreamLimits,
                     IpadStreamHolder* ipad = nullptr);

// The registry's operations on the Hub's registry.
Status registerToolStream(Hub& hub, const std::shared_ptr<EventStream>& stream, std::string_view key,
                          const StreamLimits& limits = kStreamLimits);
void unregisterToolStream(Hub& hub, const EventStream& stream);

// Queues "event: action" for every open stream of the tool. Never blocks on a socket, so the
// UI thread may call it.
void broadcastAction(Hub& hub, std::string_view toolId, std::string_view actionId);

// At shutdown: closes every registered stream and empties the registry; every later
// registration gets 503.
void closeAllStreams(Hub& hub);

// Moves a registered, open stream's pending events into `out` (empty); false otherwise.
bool takePending(Hub& hub, EventStream& stream, std::deque<std::string>& out);

// "event: <name>\ndata: {"connected":<flag>}\n\n", and queueing it on one stream (with the
// registry's lock held, which guards the queues).
std::string connectedEvent(std::string_view name, bool connected);
void sendConnected(EventStream& stream, std::string_view name, bool connected);

}  // namespace dorivo
