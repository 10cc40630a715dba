#include "http/event_stream.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "platform/system.h"

namespace dorivo {

EventStream::EventStream(std::shared_ptr<Client> owner, std::string streamName)
    : client(std::move(owner)), name(std::move(streamName)) {}

void enqueueEvent(EventStream& stream, std::string text, std::size_t maxPending) {
  // A page that does not read its stream is cut off rather than buffered without end.
  if (stream.pending.size() >= maxPending) {
    closeStream(stream, false);
    return;
  }
  stream.pending.push_back(std::move(text));
  stream.wakeEvent.set();
}

void closeStream(EventStream& stream, bool abortive) {
  if (stream.closed.exchange(true)) {
    stream.wakeEvent.set();
    return;
  }
  if (stream.client) {
    if (abortive) stream.client->setAbortiveClose();
    stream.client->shutdownBoth();
  }
  stream.wakeEvent.set();
}

bool acquireSendRight(EventStream& stream, std::uint64_t deadlineMs) {
  platform::MutexLock guard(stream.sendLock);
  while (stream.sendBusy != 0) {
    if (deadlineMs == kNoDeadline) {
      guard.wait(stream.sendFree);
      continue;
    }
    std::uint64_t now = platform::tickMs();
    if (now >= deadlineMs) return false;
    guard.waitFor(stream.sendFree, std::chrono::milliseconds(deadlineMs - now));
  }
  stream.sendBusy = -1;
  return true;
}

void releaseSendRight(EventStream& stream) {
  {
    platform::MutexLock guard(stream.sendLock);
    stream.sendBusy = 0;
  }
  stream.sendFree.notify_one();
}

std::uint64_t joinDeliveryLine(EventStream& stream) {
  const std::uint64_t now = platform::tickMs();
  platform::MutexLock guard(stream.sendLock);
  if (stream.deliveryLine.empty()) {
    const std::uint64_t earned = (now - stream.caughtUpAt) * kCatchUpRate;
    const std::uint64_t carried = stream.lagAtCatchUp > earned ? stream.lagAtCatchUp - earned : 0;
    stream.behindSince = now - std::min(carried, now);
  }
  const std::uint64_t ticket = stream.nextDeliveryTicket++;
  stream.deliveryLine.push_back(ticket);
  return ticket;
}

bool tryAcquireSendRightInLine(EventStream& stream, std::uint64_t ticket) {
  platform::MutexLock guard(stream.sendLock);
  if (stream.sendBusy != 0 || stream.deliveryLine.empty() || stream.deliveryLine.front() != ticket) {
    return false;
  }
  stream.sendBusy = -1;
  return true;
}

void leaveDeliveryLine(EventStream& stream, std::uint64_t ticket, bool holding) {
  {
    platform::MutexLock guard(stream.sendLock);
    const auto place = std::find(stream.deliveryLine.begin(), stream.deliveryLine.end(), ticket);
    if (place != stream.deliveryLine.end()) {
      stream.deliveryLine.erase(place);
      if (stream.deliveryLine.empty()) {
        const std::uint64_t now = platform::tickMs();
        stream.lagAtCatchUp = now - std::min(stream.behindSince, now);
        stream.caughtUpAt = now;
      }
    }
    if (holding) stream.sendBusy = 0;
  }
  if (holding) stream.sendFree.notify_one();
}

std::uint64_t deliveryLagMs(EventStream& stream, std::uint64_t now) {
  platform::MutexLock guard(stream.sendLock);
  if (stream.deliveryLine.empty()) return 0;
  return now - std::min(stream.behindSince, now);
}

bool sendOnStream(EventStream& stream, std::string_view bytes, std::uint64_t deadlineMs) {
  if (stream.closed.load() || !stream.client) return false;
  if (platform::tickMs() >= deadlineMs) return false;
  std::array<std::string_view, 1> pieces{bytes};
  return stream.client->send(pieces, deadlineMs, stream.watch);
}

}  // namespace dorivo
