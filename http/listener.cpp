#include "http/listener.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "http/request.h"
#include "http/responses.h"
#include "platform/system.h"

namespace dorivo {

bool Client::send(std::string_view bytes) {
  return send(std::span<const std::string_view>(&bytes, 1), std::numeric_limits<std::uint64_t>::max(), nullptr);
}

bool Client::sendFile(std::string_view head, platform::File& file, std::uint64_t size) {
  return platform::sendFileThrough(head, file, size, [this](std::span<const std::string_view> pieces) {
    return send(pieces, std::numeric_limits<std::uint64_t>::max(), nullptr);
  });
}

platform::Readiness SocketClient::waitReadable(int timeoutMs) {
  return platform::waitReadable(socket_, timeoutMs);
}

std::ptrdiff_t SocketClient::receive(char* buffer, std::size_t size) {
  return platform::receiveSome(socket_, buffer, size);
}

bool SocketClient::send(std::span<const std::string_view> pieces, std::uint64_t deadlineTick,
                        const platform::SocketWatch* watch) {
  return platform::sendAll(socket_, pieces, sendStallMs_, deadlineTick, watch);
}

bool SocketClient::sendFile(std::string_view head, platform::File& file, std::uint64_t size) {
  return platform::sendFile(socket_, head, file, size, sendStallMs_, std::numeric_limits<std::uint64_t>::max());
}

std::ptrdiff_t SocketClient::sendSome(std::span<const std::string_view> pieces) {
  return platform::sendSome(socket_, pieces);
}

bool SocketClient::shutdownSend() { return platform::shutdownSend(socket_); }
bool SocketClient::shutdownBoth() { return platform::shutdownBoth(socket_); }
bool SocketClient::setAbortiveClose() { return platform::setAbortiveClose(socket_); }

MemoryClient::MemoryClient(std::vector<std::string> input) : arrivals(std::move(input)) {}

platform::Readiness MemoryClient::waitReadable(int timeoutMs) {
  if (next < arrivals.size() || endOfStream) return platform::Readiness::Ready;
  // Silence: behave like a quiet peer, so deadlines pass the way they do on a socket.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max(timeoutMs, 1)));
  return platform::Readiness::TimedOut;
}

std::ptrdiff_t MemoryClient::receive(char* buffer, std::size_t size) {
  while (next < arrivals.size() && offset == arrivals[next].size()) {
    ++next;
    offset = 0;
  }
  if (next == arrivals.size()) return endOfStream ? 0 : platform::kWouldBlock;
  const std::string& arrival = arrivals[next];
  const std::size_t count = std::min(size, arrival.size() - offset);
  std::copy_n(arrival.data() + offset, count, buffer);
  offset += count;
  if (offset == arrival.size()) {
    ++next;
    offset = 0;
  }
  return static_cast<std::ptrdiff_t>(count);
}

bool MemoryClient::send(std::span<const std::string_view> pieces, std::uint64_t /*deadlineTick*/,
                        const platform::SocketWatch* /*watch*/) {
  if (failSends) return false;
  for (std::string_view piece : pieces) sent.append(piece);
  return true;
}

std::ptrdiff_t MemoryClient::sendSome(std::span<const std::string_view> pieces) {
  if (failSends) return -1;
  std::size_t taken = 0;
  for (std::string_view piece : pieces) {
    const std::size_t part = std::min(piece.size(), sendRoom);
    sent.append(piece.substr(0, part));
    sendRoom -= part;
    taken += part;
    if (part < piece.size()) break;
  }
  if (taken == 0 && sendRoom == 0) return platform::kWouldBlock;
  return static_cast<std::ptrdiff_t>(taken);
}

SocketReader::SocketReader(std::shared_ptr<Client> client, const ConnectionLimits& limits,
                           const std::atomic<bool>* stop)
    : client_(std::move(client)), limits_(limits), stop_(stop) {}

void SocketReader::setDeadlineIn(int ms) { deadline = platform::tickMs() + static_cast<std::uint64_t>(ms); }

bool SocketReader::readMore(std::size_t limit) {
  bool waitFirst = !receiveFirst;
  while (true) {
    const std::uint64_t now = platform::tickMs();
    if (now >= deadline || buffer.size() >= limit) return false;
    if (stop_ != nullptr && stop_->load()) return false;
    if (waitFirst) {
      // Short waits, so a stop request is seen within stopPollMs however long the deadline is.
      const auto wait = static_cast<int>(std::min<std::uint64_t>(deadline - now, static_cast<std::uint64_t>(limits_.stopPollMs)));
      const platform::Readiness ready = client_->waitReadable(wait);
      if (ready == platform::Readiness::Failed) return false;
      if (ready == platform::Readiness::TimedOut) continue;
    }
    waitFirst = true;
    const std::size_t want = std::min(limit - buffer.size(), limits_.receiveBytes);
    const std::size_t old = buffer.size();
    buffer.resize(old + want);
    const std::ptrdiff_t got = client_->receive(buffer.data() + old, want);
    buffer.resize(old + static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
    // A receive that filled its room probably left more behind; one that got less emptied the
    // socket, so the next read waits first.
    receiveFirst = got == static_cast<std::ptrdiff_t>(want);
    if (got == platform::kWouldBlock) continue;  // nothing there yet: wait for it
    return got > 0;
  }
}

std::size_t SocketReader::readInto(char* destination, std::size_t size) {
  bool waitFirst = !receiveFirst;
  while (size > 0) {
    const std::uint64_t now = platform::tickMs();
    if (now >= deadline) return 0;
    if (stop_ != nullptr && stop_->load()) return 0;
    if (waitFirst) {
      const auto wait = static_cast<int>(std::min<std::uint64_t>(deadline - now, static_cast<std::uint64_t>(limits_.stopPollMs)));
      const platform::Readiness ready = client_->waitReadable(wait);
      if (ready == platform::Readiness::Failed) return 0;
      if (ready == platform::Readiness::TimedOut) continue;
    }
    waitFirst = true;
    const std::ptrdiff_t got = client_->receive(destination, size);
    receiveFirst = got == static_cast<std::ptrdiff_t>(size);
    if (got == platform::kWouldBlock) continue;
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  return 0;
}

namespace {

// The head loop: one request after another until the connection is done.
void serveRequests(SocketReader& reader, const ConnectionLimits& limits, const RequestHandler& handler) {
  Client& client = reader.client();
  bool keptAlive = false;
  while (true) {
    bool idle = keptAlive && reader.buffer.empty();
    reader.setDeadlineIn(idle ? limits.idleMs : limits.headMs);
    if (idle) client.idleSince.store(std::max<std::uint64_t>(platform::tickMs(), 1));
    std::size_t headEnd;
    while ((headEnd = reader.buffer.find("\r\n\r\n")) == std::string::npos) {
      if (reader.buffer.size() >= limits.headBytes) {
        const bool headOnly = reader.buffer.starts_with("HEAD ");
        sendText(client, {.status = Status::RequestHeaderFieldsTooLarge}, headOnly);
        return;
      }
      if (!reader.readMore(limits.headBytes)) return;  // too slow, gone or stopped: no answer
      if (idle) {
        // The next request has begun; from its first byte it gets the head time limit.
        client.idleSince.store(0);
        reader.setDeadlineIn(limits.headMs);
        idle = false;
      }
    }
    Request request;
    if (!parseRequestHead(std::string_view(reader.buffer).substr(0, headEnd + 2), request)) {
      sendText(client, {.status = Status::BadRequest}, request.method == "HEAD");
      return;
    }
    reader.buffer.erase(0, headEnd + 4);
    if (!handler(reader, request) || !request.keepAlive) return;
    keptAlive = true;
  }
}

}  // namespace

void serveConnection(const std::shared_ptr<Client>& client, const ConnectionLimits& limits,
                     const RequestHandler& handler) {
  try {
    SocketReader reader(client, limits, &client->closing);
    serveRequests(reader, limits, handler);
  } catch (...) {
    // A failed handler costs only its connection; the half-close and linger are skipped.
    return;
  }
  client->answered.store(true);
  try {
    if (!client->shutdownSend()) return;
    // Half-closed: read and drop what still comes for a moment, so closing the socket with
    // unread data does not reset the connection before the peer has read the whole answer.
    SocketReader linger(client, limits, nullptr);
    linger.receiveFirst = false;  // the peer is reading the answer, not sending
    linger.setDeadlineIn(limits.lingerMs);
    while (linger.readMore(limits.headBytes)) linger.buffer.clear();
  } catch (...) {
  }
}

namespace {

struct ConnectionSlot {
  std::shared_ptr<Client> client;
  std::thread thread;
  std::atomic<bool> done{false};  // the thread's very last act
  bool givingWay = false;         // closed to make room; the loop waits for it to finish
};

// The slot whose kept-alive connection has waited longest for its next request, or null.
ConnectionSlot* longestIdle(ConnectionSlot* slots, std::size_t count) {
  ConnectionSlot* oldest = nullptr;
  std::uint64_t oldestSince = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ConnectionSlot& slot = slots[i];
    if (!slot.thread.joinable() || slot.done.load() || slot.givingWay) continue;
    const std::uint64_t since = slot.client->idleSince.load();
    if (since != 0 && (oldest == nullptr || since < oldestSince)) {
      oldest = &slot;
      oldestSince = since;
    }
  }
  return oldest;
}

void noteThreadStart(ListenerStats* stats) {
  if (stats == nullptr) return;
  const int now = ++stats->running;
  int peak = stats->peak.load();
  while (now > peak && !stats->peak.compare_exchange_weak(peak, now)) {
  }
  ++stats->accepted;
}

}  // namespace

ListenerEnd runListener(const ListenerSetup& setup) {
  const std::size_t usable = std::max<std::size_t>(setup.limits.slots, 1);
  auto slots = std::make_unique<ConnectionSlot[]>(usable);
  bool failed = false;

  platform::Event wake(platform::Event::Reset::Auto);
  std::vector<std::unique_ptr<platform::SocketWatch>> watches;
  if (!wake.valid() || setup.stop == nullptr) failed = true;
  for (const platform::UniqueSocket* socket : setup.sockets) {
    if (failed) break;
    watches.push_back(std::make_unique<platform::SocketWatch>(*socket, platform::Watch::Accept));
    if (!watches.back()->valid()) failed = true;
  }
  std::vector<platform::SocketWatch*> allWatches;
  for (auto& watch : watches) allWatches.push_back(watch.get());
  platform::Event* events[] = {setup.stop, &wake};

  // Whatever throws inside the loop (a waker's lock, an owner's callback, memory) ends it as a
  // failure through the same way out as any other: the owner hears of it, every connection is
  // woken and joined. Leaving by the exception would destroy running threads, which ends the
  // process, and would skip the owner's clean-up.
  try {
    while (!failed) {
      ConnectionSlot* freeSlot = nullptr;
      bool makingRoom = false;
      for (std::size_t i = 0; i < usable; ++i) {
        ConnectionSlot& slot = slots[i];
        if (slot.thread.joinable() && slot.done.load()) {
          slot.thread.join();
          slot.client.reset();
          slot.givingWay = false;
        }
        if (freeSlot == nullptr && !slot.thread.joinable()) freeSlot = &slot;
        makingRoom = makingRoom || slot.givingWay;
      }
      int timeout = setup.waitTimeoutMs ? std::max(setup.waitTimeoutMs(), 0) : platform::kInfinite;
      // With every slot busy, new connections wait in the system's backlog until a thread
      // finishes and sets the wake event. The listening sockets are still watched while a
      // kept-alive connection sits idle, so that a newcomer can take its place (as it would
      // once the idle limit ran out); with none idle, the loop looks again now and then.
      ConnectionSlot* idleSlot = nullptr;
      if (freeSlot == nullptr && !makingRoom) {
        idleSlot = longestIdle(slots.get(), usable);
        if (idleSlot == nullptr) {
          const int recheck = std::max(setup.limits.fullRecheckMs, 1);
          timeout = timeout == platform::kInfinite ? recheck : std::min(timeout, recheck);
        }
      }
      const std::span<platform::SocketWatch* const> watched =
          freeSlot != nullptr || idleSlot != nullptr ? std::span<platform::SocketWatch* const>(allWatches)
                                                     : std::span<platform::SocketWatch* const>();
      const int which = platform::waitForAny(events, watched, timeout);
      if (which == platform::kWaitTimedOut || which == 1) continue;
      if (which == 0) break;
      if (which < 0 || static_cast<std::size_t>(which) >= 2 + watched.size()) {
        failed = true;
        break;
      }
      if (freeSlot == nullptr) {
        // Someone knocks and every slot is taken: the longest idle connection gives way. Its
        // readiness is left as it is, so the knock is seen again once the slot is free.
        ConnectionSlot* giving = longestIdle(slots.get(), usable);
        if (giving != nullptr) {
          giving->givingWay = true;
          giving->client->closing.store(true);
          giving->client->shutdownBoth();
        }
        continue;
      }
      const std::size_t index = static_cast<std::size_t>(which) - 2;
      platform::SystemError error;
      if (!watches[index]->takeReady(error)) {
        if (error) failed = true;
        continue;
      }
      platform::PeerAddress peer;
      platform::UniqueSocket socket = platform::acceptConnection(*setup.sockets[index], peer, error);
      if (!socket) {
        // The connection is still waiting, so the next wait returns at once: without a pause a
        // system out of handles or buffers would keep this loop turning at full speed. The stop
        // event still ends the pause.
        if (setup.stop->wait(std::max(setup.limits.acceptBackoffMs, 1))) break;
        continue;
      }
      if (setup.acceptPeer && !setup.acceptPeer(peer)) continue;  // closed without a byte
      if (setup.admitAmong) {
        std::vector<platform::PeerAddress> live;
        for (std::size_t i = 0; i < usable; ++i) {
          const ConnectionSlot& slot = slots[i];
          if (slot.thread.joinable() && !slot.done.load() && !slot.client->answered.load()) {
            live.push_back(slot.client->peer);
          }
        }
        if (!setup.admitAmong(peer, live)) continue;  // closed without a byte
      }
      try {
        freeSlot->done.store(false);
        freeSlot->client = std::make_shared<SocketClient>(std::move(socket), setup.limits.sendMs);
        freeSlot->client->peer = peer;
        freeSlot->thread = std::thread([freeSlot, &setup, &wake] {
          noteThreadStart(setup.stats);
          serveConnection(freeSlot->client, setup.limits, setup.handler);
          if (setup.stats != nullptr) --setup.stats->running;
          freeSlot->done.store(true);
          wake.set();
        });
      } catch (...) {
        freeSlot->client.reset();
      }
    }
  } catch (...) {
    failed = true;
  }

  watches.clear();
  if (setup.loopEnded) {
    try {
      setup.loopEnded(failed ? ListenerEnd::Failed : ListenerEnd::Stopped);
    } catch (...) {
      // The owner's own fallback (its exit callback) still runs once the threads are joined.
      failed = true;
    }
  }
  // Wake every connection: a waiting reader sees the flag or the end of the stream, a sender
  // fails at once.
  for (std::size_t i = 0; i < usable; ++i) {
    if (!slots[i].thread.joinable()) continue;
    slots[i].client->closing.store(true);
    slots[i].client->shutdownBoth();
  }
  for (std::size_t i = 0; i < usable; ++i) {
    if (slots[i].thread.joinable()) slots[i].thread.join();
    slots[i].client.reset();
  }
  return failed ? ListenerEnd::Failed : ListenerEnd::Stopped;
}

ListenerThread::ListenerThread(ListenerSetup setup, std::function<void()> onFailed,
                               std::function<void()> onExit)
    : setup_(std::move(setup)),
      thread_([this, onFailed = std::move(onFailed), onExit = std::move(onExit)] {
        ListenerEnd end = ListenerEnd::Failed;
        try {
          end = runListener(setup_);
        } catch (...) {
          // A thread entry point lets nothing escape; the owner hears of it as a failed loop.
          end = ListenerEnd::Failed;
        }
        try {
          if (end == ListenerEnd::Failed && onFailed) onFailed();
        } catch (...) {
        }
        try {
          if (onExit) onExit();
        } catch (...) {
        }
      }) {}

ListenerThread::~ListenerThread() {
  requestStop();
  join();
}

void ListenerThread::requestStop() {
  if (setup_.stop != nullptr) setup_.stop->set();
}

void ListenerThread::join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace dorivo
