#pragma once
// One server-sent event stream on a connection: the bounded queue of pending events, the send
// right that keeps writers on one socket from interleaving, and the fixed texts of the wire
// format. Who keeps the streams, and which lock guards their queues, is the owner's business.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "http/listener.h"
#include "platform/mutex.h"
#include "platform/net.h"

namespace dorivo {

// The limits of the registry and of one stream, in one place so a test can shorten the times.
struct StreamLimits {
  std::size_t maxStreams = 16;        // registered tool streams in all
  std::size_t maxStreamsPerTool = 4;  // registered streams with the same name
  std::uint64_t keepMs = 25000;       // ": keep" comment rhythm
  std::uint64_t sendTimeoutMs = 5000; // per send attempt and per wait for the send right
};
inline constexpr StreamLimits kStreamLimits{};
// A stream with this many unsent events is closed instead of queueing another.
inline constexpr std::size_t kMaxPendingEvents = 64;

// One subscriber. Shared by counted reference between the registry, its connection thread and
// any other sender (relay). `pending` is guarded by the owner's lock; the send right by sendLock.
struct EventStream {
  EventStream(std::shared_ptr<Client> client, std::string name);
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  std::shared_ptr<Client> client;  // keeps the socket open
  std::string name;                // the tool id
  std::deque<std::string> pending; // complete event texts, oldest first
  platform::Mutex sendLock;
  std::condition_variable sendFree;
  int sendBusy GUARDED_BY(sendLock) = 0;  // -1 while one thread holds the send right
  // Relayed messages queue for the send right in the order their senders handed them over, so a
  // sender can let the next message go before its own has reached every receiver: the next one
  // overtakes it only on the receivers it has finished with. Tickets, oldest first.
  std::deque<std::uint64_t> deliveryLine GUARDED_BY(sendLock);
  std::uint64_t nextDeliveryTicket GUARDED_BY(sendLock) = 0;
  // How far behind the receiver is: the tick since which relayed messages have waited on it
  // (meaningful while deliveryLine is not empty), and how far behind it was when its line last
  // emptied, at which tick. A moment with nothing waiting does not wipe the lag out: a page that
  // takes each message only just before the next one comes is still behind, however short the
  // gaps between them.
  std::uint64_t behindSince GUARDED_BY(sendLock) = 0;
  std::uint64_t caughtUpAt GUARDED_BY(sendLock) = 0;
  std::uint64_t lagAtCatchUp GUARDED_BY(sendLock) = 0;
  std::atomic<bool> closed{false}; // set once, never cleared
  platform::Event wakeEvent{platform::Event::Reset::Auto};  // queued events, closing; may be invalid
  // The connection thread's watch on the socket while it has one; read and changed only under
  // the send right, and handed to every send on the stream.
  const platform::SocketWatch* watch = nullptr;
};

// The fixed texts of the wire format.
inline constexpr std::string_view kEventStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kKeepComment = ": keep\n\n";

// Caller holds the lock that guards the stream's queue (the Hub's). Appends a complete event text and wakes the stream's thread, or
// closes the stream when `maxPending` texts are already waiting.
void enqueueEvent(EventStream& stream, std::string text,
                  std::size_t maxPending = kMaxPendingEvents);

// Finishes a stream: marks it closed, shuts its socket down (reset first when abortive) and
// wakes its thread, which then unregisters it. Takes no lock but the client's, so it may be called
// under the lock that guards the registry. Idempotent.
void closeStream(EventStream& stream, bool abortive);

// A send-right deadline that never passes: the wait lasts as long as the holder keeps the right.
inline constexpr std::uint64_t kNoDeadline = std::numeric_limits<std::uint64_t>::max();

// The send right. deadlineMs is a platform::tickMs() value. Only the holder writes to the socket.
bool acquireSendRight(EventStream& stream, std::uint64_t deadlineMs);
void releaseSendRight(EventStream& stream);

// A relayed message's place in the stream's delivery line. Every ticket taken must be left.
std::uint64_t joinDeliveryLine(EventStream& stream);
// Takes the send right when it is free and `ticket` is first in the delivery line; never waits.
bool tryAcquireSendRightInLine(EventStream& stream, std::uint64_t ticket);
// Leaves the line, wherever the ticket stands in it, and gives the send right back when `holding`.
void leaveDeliveryLine(EventStream& stream, std::uint64_t ticket, bool holding);
// How long, at tick `now`, relayed messages have waited on this receiver without it catching up;
// 0 when nothing waits. Time with nothing waiting earns back lag kCatchUpRate times as fast as
// time spent behind adds it, so only a receiver that can't keep up on the whole piles it up.
std::uint64_t deliveryLagMs(EventStream& stream, std::uint64_t now);
inline constexpr std::uint64_t kCatchUpRate = 4;

// Writes all bytes before the deadline, or gives false (also once the stream is closed).
bool sendOnStream(EventStream& stream, std::string_view bytes, std::uint64_t deadlineMs);

// Holds the send right for a scope; gives it back on every path.
class SendRight {
 public:
  explicit SendRight(EventStream& stream) : stream_(stream) {}
  SendRight(const SendRight&) = delete;
  SendRight& operator=(const SendRight&) = delete;
  ~SendRight() { release(); }
  bool acquire(std::uint64_t deadlineMs) {
    held_ = acquireSendRight(stream_, deadlineMs);
    return held_;
  }
  void release() {
    if (held_) releaseSendRight(stream_);
    held_ = false;
  }

 private:
  EventStream& stream_;
  bool held_ = false;
};

}  // namespace dorivo
