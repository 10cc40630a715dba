/*
 * Runs the life of a relay session and its presence events. endRelay marks a session over under
 * the Hub's lock, and the first reason is kept. reapRelay removes the session on the UI thread in
 * three phases: decide under the lock, join the listener without it, then move the session out
 * under it. relayStatus and idleTimeLeft derive the remaining time from lastActivity plus
 * kRelayIdleMs. Dock pages and the iPad stream learn about each other through "connected" events
 * queued by sendConnected.
 */
#include "hub/relay_session.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "hub/hub.h"
#include "hub/ui_calls.h"
#include "platform/system.h"

namespace dorivo {

// None and any value outside the enum fall through to the empty string.
std::u16string endText(EndReason reason) {
  switch (reason) {
    case EndReason::TurnedOff:
      return u"iPad の中継を切りました";
    case EndReason::IdleTimeout:
      return u"30 分さわらなかったので切りました";
    case EndReason::WrongCode:
      return u"合い言葉を 5 回まちがえたので切りました";
    case EndReason::ListenerStopped:
      return u"LAN の待ち受けが止まりました";
    case EndReason::ToolChanged:
      return u"道具の設定が変わったので切りました";
    case EndReason::None:
      break;
  }
  return {};
}

RelaySession::~RelaySession() {
  // Normally joined by reapRelay already; this covers a session whose start failed half-way.
  if (listenerThread) {
    // endEvent is set first so the listener can leave its loop while listenerThread is released.
    endEvent.set();
    listenerThread.reset();
  }
}

namespace {

bool isOpen(const std::shared_ptr<EventStream>& stream) {
  return stream != nullptr && !stream->closed.load();
}

// Streams that are already closed are skipped. The caller must hold the Hub's lock, because
// hub.streams is read directly.
void tellDocks(Hub& hub, std::string_view toolId, bool ipadConnected) REQUIRES(hub.lock) {
  for (const auto& stream : hub.streams) {
    if (stream->name == toolId && !stream->closed.load()) {
      sendConnected(*stream, "ipad", ipadConnected);
    }
  }
}

}  // namespace

// With 8 slots and a paired iPad: the iPad itself always passes. A stranger with 3 live
// connections is refused. With 6 stranger connections live, 6 + 2 is not below 8, so the peer is
// refused; with 5 it is admitted.
bool admitLanPeer(const platform::PeerAddress& peer, std::span<const platform::PeerAddress> live,
                  const platform::PeerAddress* paired, std::size_t slots) {
  const auto same = [](const platform::PeerAddress& a, const platform::PeerAddress& b) {
    return a.ipv6 == b.ipv6 && a.ipv4 == b.ipv4;
  };
  // The paired check comes first, so the iPad is never held to the per-address cap.
  if (paired != nullptr && same(peer, *paired)) return true;
  const auto fromPeer = std::count_if(live.begin(), live.end(), [&](const auto& p) { return same(p, peer); });
  if (static_cast<std::size_t>(fromPeer) >= kLanSlotsPerStranger) return false;
  // Before pairing, only the per-address cap applies.
  if (paired == nullptr) return true;
  const auto strangers =
      std::count_if(live.begin(), live.end(), [&](const auto& p) { return !same(p, *paired); });
  return static_cast<std::size_t>(strangers) + kLanSlotsKeptForIpad < slots;
}

void endRelay(Hub& hub, RelaySession& session, EndReason reason) {
  // Only the first reason is kept. For example, an idle cut after TurnedOff leaves TurnedOff in
  // place.
  if (session.endReason != EndReason::None) return;
  session.endReason = reason;
  session.endEvent.set();
  if (session.ipadStream) {
    closeStream(*session.ipadStream, false);
    session.ipadStream.reset();
    // The docks are told only when an iPad stream existed to go away.
    tellDocks(hub, session.tool, false);
  }
}

void stopRelay(Hub& hub, EndReason reason) {
  {
    platform::MutexLock guard(hub.lock);
    if (!hub.relaySession) return;
    endRelay(hub, *hub.relaySession, reason);
  }
  // This is called after the lock is released, because reapRelay takes the lock itself and joins
  // the listener.
  reapRelay(hub);
}

bool reapRelay(Hub& hub) {
  RelaySession* session = nullptr;
  {
    platform::MutexLock guard(hub.lock);
    session = hub.relaySession.get();
    if (session == nullptr) return false;
    // However the listener left its loop, a session without one is over: the iPad tab must not
    // show a running relay that nobody accepts for.
    if (session->listenerExited.load()) endRelay(hub, *session, EndReason::ListenerStopped);
    // A session that is still running is left alone, with no join.
    if (session->endReason == EndReason::None) return false;
  }
  // Without the lock: the listener's connections may need it to finish. Only the UI thread
  // removes sessions, so the pointer stays good meanwhile.
  if (session->listenerThread) session->listenerThread->join();
  std::unique_ptr<RelaySession> removed;
  {
    platform::MutexLock guard(hub.lock);
    // The sentence is kept on the Hub, so relayStatus can still show it once the session is gone.
    hub.lastEndText = endText(session->endReason);
    removed = std::move(hub.relaySession);
  }
  return true;  // `removed` goes here, outside the lock: it releases a State and streams
}

RelayStatus relayStatus(Hub& hub) {
  RelayStatus status;
  status.port = hub.lanPort;
  platform::MutexLock guard(hub.lock);
  const RelaySession* session = hub.relaySession.get();
  if (session == nullptr) {
    status.message = hub.lastEndText;
    return status;
  }
  // A listener that has exited but has not been reaped yet already reports ListenerStopped, even
  // while endReason is still None.
  if (session->endReason != EndReason::None || session->listenerExited.load()) {
    status.message = endText(session->endReason != EndReason::None ? session->endReason
                                                                   : EndReason::ListenerStopped);
    return status;
  }
  status.url = "http://" + session->host + "/";
  status.tool = session->tool;
  status.code = session->passCode;
  status.ipadConnected = isOpen(session->ipadStream);
  status.dockConnected = hasOpenDockStream(hub, session->tool);
  const std::uint64_t now = platform::tickMs();
  const std::uint64_t deadline = session->lastActivity + kRelayIdleMs;
  // The time is rounded up: 1500 ms left gives (1500 + 999) / 1000 = 2 seconds. Past the deadline
  // it stays 0.
  if (now < deadline) status.remainingSeconds = static_cast<int>((deadline - now + 999) / 1000);
  return status;
}

int idleTimeLeft(Hub& hub, RelaySession& session) {
  platform::MutexLock guard(hub.lock);
  if (session.endReason != EndReason::None) return 0;
  const std::uint64_t now = platform::tickMs();
  const std::uint64_t deadline = session.lastActivity + kRelayIdleMs;
  if (now < deadline) {
    // The wait is capped at int's maximum so the conversion cannot overflow.
    return static_cast<int>(std::min<std::uint64_t>(deadline - now, std::numeric_limits<int>::max()));
  }
  // The idle cut ends the session here, under the lock, and the reaping is left to the UI thread.
  endRelay(hub, session, EndReason::IdleTimeout);
  return 0;
}

void notifyRelayEnded(Hub& hub) {
  hub.uiCalls.relayEnded();
}

Status attachIpadStream(Hub& hub, RelaySession& session, const std::shared_ptr<EventStream>& stream) {
  platform::MutexLock guard(hub.lock);
  if (session.endReason != EndReason::None || hub.streamsClosed) return Status::Conflict;
  const bool replacing = session.ipadStream != nullptr;
  // A newer page of the same iPad replaces the older one; the docks saw the iPad all along, so
  // they are told nothing (no false and true again).
  if (replacing) closeStream(*session.ipadStream, false);
  session.ipadStream = stream;
  // This records what the iPad was told, so dockPresenceChanged sends only real changes.
  session.dockConnected = hasOpenDockStream(hub, session.tool);
  sendConnected(*stream, "dock", session.dockConnected);
  if (!replacing) tellDocks(hub, session.tool, true);
  return Status::Ok;
}

void detachIpadStream(Hub& hub, RelaySession& session, const EventStream& stream) {
  platform::MutexLock guard(hub.lock);
  // A page that has already been replaced detaches as a no-op, so the docks are not told the iPad
  // left.
  if (session.ipadStream.get() != &stream) return;
  session.ipadStream.reset();
  tellDocks(hub, session.tool, false);
}

bool takeIpadPending(Hub& hub, RelaySession& session, EventStream& stream,
                     std::deque<std::string>& out) {
  platform::MutexLock guard(hub.lock);
  if (session.ipadStream.get() != &stream || stream.closed.load()) return false;
  // The pending queue is taken whole. Whatever `out` held goes into stream.pending.
  std::swap(stream.pending, out);
  return true;
}

void dockPresenceChanged(Hub& hub, std::string_view toolId) {
  // No lock is taken here; the caller already holds the Hub's lock.
  RelaySession* session = hub.relaySession.get();
  if (session == nullptr || session->endReason != EndReason::None || session->tool != toolId ||
      !isOpen(session->ipadStream)) {
    return;
  }
  const bool open = hasOpenDockStream(hub, toolId);
  if (open == session->dockConnected) return;
  sendConnected(*session->ipadStream, "dock", open);
  session->dockConnected = open;
}

void sendConnected(EventStream& stream, std::string_view name, bool connected) {
  // For example, sendConnected(s, "dock", true) queues "event: dock\ndata:
  // {\"connected\":true}\n\n".
  enqueueEvent(stream, "event: " + std::string(name) + "\ndata: {\"connected\":" +
                           (connected ? "true" : "false") + "}\n\n");
}

bool hasOpenDockStream(const Hub& hub, std::string_view toolId) {
  return std::any_of(hub.streams.begin(), hub.streams.end(), [&](const auto& stream) {
    return stream->name == toolId && !stream->closed.load();
  });
}

}  // namespace dorivo
