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

void Client::enterPhase(ConnectionPhase phase) {
  // The tick first: whoever sees the new phase sees a time no older than its start.
  phaseSince_.store(platform::tickMs());
  phase_.store(phase);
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
  bool first = true;  // a fresh connection has been in Head since it was accepted
  while (true) {
    bool idle = keptAlive && reader.buffer.empty();
    reader.setDeadlineIn(idle ? limits.idleMs : limits.headMs);
    if (idle) {
      client.enterPhase(ConnectionPhase::Idle);
    } else if (!first) {
      client.enterPhase(ConnectionPhase::Head);
    }
    first = false;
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
        client.enterPhase(ConnectionPhase::Head);
        reader.setDeadlineIn(limits.headMs);
        idle = false;
      }
    }
    client.enterPhase(ConnectionPhase::Busy);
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
  client->enterPhase(ConnectionPhase::Draining);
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

// A connection taken from the backlog that the admission rule serves, waiting for a slot.
struct Waiting {
  platform::UniqueSocket socket;
  platform::PeerAddress peer;
  std::uint64_t takenAt = 0;
};

// The slots in use, as occupants, beside the slot each one is.
struct Occupancy {
  std::vector<Occupant> occupants;
  std::vector<ConnectionSlot*> slots;
};

Occupancy occupancyOf(ConnectionSlot* slots, std::size_t count) {
  Occupancy seen;
  for (std::size_t i = 0; i < count; ++i) {
    ConnectionSlot& slot = slots[i];
    if (!slot.thread.joinable() || slot.done.load()) continue;
    seen.occupants.push_back({.peer = slot.client->peer,
                              .phase = slot.client->phase(),
                              .since = slot.client->phaseSince(),
                              .givingWay = slot.givingWay});
    seen.slots.push_back(&slot);
  }
  return seen;
}

// Closes the slot's connection to make room; the loop frees the slot when its thread is done.
void makeGiveWay(const Occupancy& seen, std::optional<std::size_t> index) {
  if (!index || *index >= seen.slots.size()) return;
  ConnectionSlot& slot = *seen.slots[*index];
  slot.givingWay = true;
  slot.client->closing.store(true);
  slot.client->shutdownBoth();
}

// Milliseconds until the oldest unfinished head may give way (at least 1), or none.
std::optional<int> untilAHeadMayGiveWay(std::span<const Occupant> occupants, std::uint64_t now,
                                        int headGiveWayMs) {
  std::optional<int> soonest;
  for (const Occupant& occupant : occupants) {
    if (occupant.givingWay || occupant.phase != ConnectionPhase::Head) continue;
    const std::uint64_t at = occupant.since + static_cast<std::uint64_t>(std::max(headGiveWayMs, 0));
    const int wait = at > now ? static_cast<int>(std::min<std::uint64_t>(at - now, 1u << 30)) : 1;
    soonest = std::max(1, soonest ? std::min(*soonest, wait) : wait);
  }
  return soonest;
}

void noteThreadStart(ListenerStats* stats) {
  if (stats == nullptr) return;
  const int now = ++stats->running;
  int peak = stats->peak.load();
  while (now > peak && !stats->peak.compare_exchange_weak(peak, now)) {
  }
  ++stats->accepted;
}

// Gives the free slot the connection and starts its thread; a connection that can't be started
// is closed.
void startConnection(ConnectionSlot& slot, platform::UniqueSocket socket, const platform::PeerAddress& peer,
                     const ListenerSetup& setup, platform::Event& wake) {
  try {
    slot.done.store(false);
    slot.client = std::make_shared<SocketClient>(std::move(socket), setup.limits.sendMs);
    slot.client->peer = peer;
    slot.client->enterPhase(ConnectionPhase::Head);
    slot.thread = std::thread([&slot, &setup, &wake] {
      noteThreadStart(setup.stats);
      serveConnection(slot.client, setup.limits, setup.handler);
      if (setup.stats != nullptr) --setup.stats->running;
      slot.done.store(true);
      wake.set();
    });
  } catch (...) {
    slot.client.reset();
  }
}

}  // namespace

std::optional<std::size_t> defaultGiveWay(std::span<const Occupant> occupants, std::uint64_t now,
                                          int headGiveWayMs) {
  std::optional<std::size_t> idle;
  std::optional<std::size_t> head;
  for (std::size_t i = 0; i < occupants.size(); ++i) {
    const Occupant& occupant = occupants[i];
    if (occupant.givingWay) continue;
    if (occupant.phase == ConnectionPhase::Idle && (!idle || occupant.since < occupants[*idle].since)) {
      idle = i;
    }
    if (occupant.phase == ConnectionPhase::Head &&
        now >= occupant.since + static_cast<std::uint64_t>(std::max(headGiveWayMs, 0)) &&
        (!head || occupant.since < occupants[*head].since)) {
      head = i;
    }
  }
  return idle ? idle : head;
}

ListenerEnd runListener(const ListenerSetup& setup) {
  const std::size_t usable = std::max<std::size_t>(setup.limits.slots, 1);
  auto slots = std::make_unique<ConnectionSlot[]>(usable);
  bool failed = false;
  // With an admission rule every connection leaves the backlog at once (see ListenerSetup).
  const bool eager = static_cast<bool>(setup.admit);
  const int giveWayMs = setup.limits.headGiveWayMs;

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
  std::optional<Waiting> waiting;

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
      const std::uint64_t now = platform::tickMs();
      if (waiting && freeSlot != nullptr) {
        startConnection(*freeSlot, std::move(waiting->socket), waiting->peer, setup, wake);
        waiting.reset();
        continue;
      }
      // Closed without a byte: no slot came within the time its head would have had.
      if (waiting && now >= waiting->takenAt + static_cast<std::uint64_t>(setup.limits.headMs)) waiting.reset();

      int timeout = setup.waitTimeoutMs ? std::max(setup.waitTimeoutMs(), 0) : platform::kInfinite;
      if (waiting) {
        const auto left = static_cast<int>(waiting->takenAt + static_cast<std::uint64_t>(setup.limits.headMs) - now);
        timeout = timeout == platform::kInfinite ? left : std::min(timeout, left);
      }
      // With every slot busy, new connections wait in the system's backlog (or, taken, as the
      // one waiting newcomer) until a thread finishes and sets the wake event. Someone still
      // gives way to a newcomer: the listening sockets are watched while somebody may, and the
      // loop looks again when somebody will be able to.
      bool watch = freeSlot != nullptr || (eager && !waiting);
      bool recheck = false;
      if (freeSlot == nullptr && !makingRoom && (waiting || !eager)) {
        const Occupancy seen = occupancyOf(slots.get(), usable);
        if (waiting) {
          const Admission again = setup.admit(waiting->peer, seen.occupants, false, now);
          if (!again.serve) {
            waiting.reset();
            watch = true;
          }
          makeGiveWay(seen, again.giveWay);
          recheck = again.serve && !again.giveWay;
        } else {
          watch = defaultGiveWay(seen.occupants, now, giveWayMs).has_value();
          recheck = !watch;
        }
        if (recheck) {
          int wait = std::max(setup.limits.fullRecheckMs, 1);
          if (const auto head = untilAHeadMayGiveWay(seen.occupants, now, giveWayMs)) wait = std::min(wait, *head);
          timeout = timeout == platform::kInfinite ? wait : std::min(timeout, wait);
        }
      }
      const std::span<platform::SocketWatch* const> watched =
          watch ? std::span<platform::SocketWatch* const>(allWatches) : std::span<platform::SocketWatch* const>();
      const int which = platform::waitForAny(events, watched, timeout);
      if (which == platform::kWaitTimedOut || which == 1) continue;
      if (which == 0) break;
      if (which < 0 || static_cast<std::size_t>(which) >= 2 + watched.size()) {
        failed = true;
        break;
      }
      if (freeSlot == nullptr && !eager) {
        // Someone knocks and every slot is taken: someone gives way. The knock's readiness is
        // left as it is, so it is seen again once the slot is free.
        const Occupancy seen = occupancyOf(slots.get(), usable);
        makeGiveWay(seen, defaultGiveWay(seen.occupants, platform::tickMs(), giveWayMs));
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
      if (eager) {
        // Admission is decided first; only a newcomer that will be served makes anyone give way.
        const Occupancy seen = occupancyOf(slots.get(), usable);
        const Admission admission = setup.admit(peer, seen.occupants, freeSlot != nullptr, platform::tickMs());
        if (!admission.serve) continue;  // closed without a byte
        if (freeSlot == nullptr) {
          makeGiveWay(seen, admission.giveWay);
          waiting = Waiting{std::move(socket), peer, platform::tickMs()};
          continue;
        }
      }
      startConnection(*freeSlot, std::move(socket), peer, setup, wake);
    }
  } catch (...) {
    failed = true;
  }

  waiting.reset();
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
