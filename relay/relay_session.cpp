#include "relay/relay_session.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

#include "config/settings.h"
#include "hub/hub.h"
#include "hub/ui_calls.h"
#include "platform/system.h"
#include "relay/pairing.h"

namespace dorivo {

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

RelaySession::RelaySession(std::shared_ptr<const State> startState, std::string lanHost,
                           std::string toolId, std::string code, int lanPort)
    : state(std::move(startState)),
      host(std::move(lanHost)),
      tool(std::move(toolId)),
      passCode(std::move(code)),
      port(lanPort) {}

RelaySession::~RelaySession() {
  // Normally joined by reap already; this covers a session whose start failed half-way.
  if (listenerThread) {
    endEvent.set();
    listenerThread.reset();
  }
}

namespace {

bool isOpen(const std::shared_ptr<EventStream>& stream) {
  return stream != nullptr && !stream->closed.load();
}

}  // namespace

namespace {

bool sameAddress(const platform::PeerAddress& a, const platform::PeerAddress& b) {
  return a.ipv6 == b.ipv6 && a.ipv4 == b.ipv4;
}

// Who makes room first: the connection nearest its end (its answer out, then a kept-alive
// wait, then an unfinished head, then a request under way), the longest in that state first.
int giveWayOrder(ConnectionPhase phase) {
  switch (phase) {
    case ConnectionPhase::Draining:
      return 0;
    case ConnectionPhase::Idle:
      return 1;
    case ConnectionPhase::Head:
      return 2;
    case ConnectionPhase::Busy:
      break;
  }
  return 3;
}

template <typename Allowed>
std::optional<std::size_t> firstToGiveWay(std::span<const Occupant> occupants, Allowed allowed) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < occupants.size(); ++i) {
    const Occupant& occupant = occupants[i];
    if (occupant.givingWay || !allowed(occupant)) continue;
    if (!best) {
      best = i;
      continue;
    }
    const Occupant& current = occupants[*best];
    const int order = giveWayOrder(occupant.phase);
    const int currentOrder = giveWayOrder(current.phase);
    if (order < currentOrder || (order == currentOrder && occupant.since < current.since)) best = i;
  }
  return best;
}

}  // namespace

Admission admitLanPeer(const platform::PeerAddress& peer, std::span<const Occupant> occupants,
                       bool slotFree, const platform::PeerAddress* paired, std::size_t slots,
                       std::uint64_t now, int headGiveWayMs) {
  const auto held = [&](const platform::PeerAddress& address, bool answeredToo) {
    return static_cast<std::size_t>(std::count_if(occupants.begin(), occupants.end(), [&](const Occupant& o) {
      return !o.givingWay && sameAddress(o.peer, address) &&
             (answeredToo || o.phase != ConnectionPhase::Draining);
    }));
  };
  if (paired != nullptr && sameAddress(peer, *paired)) {
    if (slotFree) return {.serve = true};
    // The iPad never waits for a stranger; with none to push out, its own connection that has
    // waited longest for a next request makes room, else it waits for one of its own to end.
    std::optional<std::size_t> room = firstToGiveWay(occupants, [&](const Occupant& o) {
      return !sameAddress(o.peer, *paired);
    });
    if (!room) room = firstToGiveWay(occupants, [](const Occupant& o) { return o.phase == ConnectionPhase::Idle; });
    return {.serve = true, .giveWay = room};
  }
  // A browser opens its next connection as soon as it has an answer, so a draining one does not
  // count against its address's share; it does hold a slot, so it counts against the kept ones.
  if (held(peer, false) >= kLanSlotsPerStranger) return {};
  if (paired != nullptr) {
    const auto strangers = std::count_if(occupants.begin(), occupants.end(), [&](const Occupant& o) {
      return !o.givingWay && !sameAddress(o.peer, *paired);
    });
    if (static_cast<std::size_t>(strangers) + kLanSlotsKeptForIpad >= slots) return {};
    return {.serve = slotFree};  // a stranger never waits for a slot the iPad holds
  }
  if (slotFree) return {.serve = true};
  // Before pairing the iPad is one stranger among others: slots go round the addresses, so
  // none can hold the pairing page from the rest. A connection is pushed out only once it has
  // answered or has held its slot for a while, which a browser's never does.
  const std::size_t mine = held(peer, true);
  const std::uint64_t patience = static_cast<std::uint64_t>(std::max(headGiveWayMs, 0));
  const std::optional<std::size_t> room = firstToGiveWay(occupants, [&](const Occupant& o) {
    return held(o.peer, true) > mine && (o.phase == ConnectionPhase::Draining || now >= o.since + patience);
  });
  if (room) return {.serve = true, .giveWay = room};
  // Nobody may make room yet. The newcomer waits (and the listener takes nobody else meanwhile)
  // only for a slot that frees by itself in a moment or a connection that may make room for it
  // soon; an address holding as many slots as any other is refused.
  const bool soon = std::any_of(occupants.begin(), occupants.end(), [&](const Occupant& o) {
    return o.givingWay || o.phase == ConnectionPhase::Draining || held(o.peer, true) > mine;
  });
  return {.serve = soon};
}

Relay::Relay(Hub& hub) : hub_(hub), streams_(hub.streams) {}

Relay::~Relay() {
  // The Hub turns the relay off before it lets go of it; this covers any other way out.
  stop(EndReason::TurnedOff);
}

void Relay::dockAdded(EventStream& stream) {
  const RelaySession* session = session_.get();
  if (session == nullptr || live_.endReason != EndReason::None || session->tool != stream.name) {
    return;
  }
  sendConnected(stream, "ipad", isOpen(live_.ipadStream));
  tellIpadOfDocks(stream.name);
}

void Relay::dockRemoved(std::string_view toolId) { tellIpadOfDocks(toolId); }

void Relay::tellIpadOfDocks(std::string_view toolId) {
  const RelaySession* session = session_.get();
  if (session == nullptr || live_.endReason != EndReason::None || session->tool != toolId ||
      !isOpen(live_.ipadStream)) {
    return;
  }
  const bool open = streams_.hasOpenStream(toolId);
  if (open == live_.dockConnected) return;
  sendConnected(*live_.ipadStream, "dock", open);
  live_.dockConnected = open;
}

void Relay::stateChanging(const State& next, bool keyChanged) {
  if (session_ && relayInvalidated(*session_->state, session_->tool, next, keyChanged)) {
    endLocked(*session_, EndReason::ToolChanged);
  }
}

void Relay::endLocked(RelaySession& session, EndReason reason) {
  if (!isCurrent(session) || live_.endReason != EndReason::None) return;
  live_.endReason = reason;
  session.endEvent.set();
  if (live_.ipadStream) {
    closeStream(*live_.ipadStream, false);
    live_.ipadStream.reset();
    streams_.sendToToolLocked(session.tool, connectedEvent("ipad", false));
  }
}

void Relay::end(RelaySession& session, EndReason reason) {
  EventStreamRegistry::Lock guard(streams_);
  endLocked(session, reason);
}

void Relay::stop(EndReason reason) {
  {
    EventStreamRegistry::Lock guard(streams_);
    if (!session_) return;
    endLocked(*session_, reason);
  }
  reap();
}

bool Relay::reap() {
  RelaySession* session = nullptr;
  {
    EventStreamRegistry::Lock guard(streams_);
    session = session_.get();
    if (session == nullptr) return false;
    // However the listener left its loop, a session without one is over: the iPad tab must not
    // show a running relay that nobody accepts for.
    if (session->listenerExited.load()) endLocked(*session, EndReason::ListenerStopped);
    if (live_.endReason == EndReason::None) return false;
  }
  // Without the lock: the listener's connections may need it to finish. Only the UI thread
  // removes sessions, so the pointer stays good meanwhile.
  if (session->listenerThread) session->listenerThread->join();
  std::unique_ptr<RelaySession> removed;
  RelayLive ended;
  {
    EventStreamRegistry::Lock guard(streams_);
    lastEndText_ = endText(live_.endReason);
    removed = std::move(session_);
    ended = std::exchange(live_, RelayLive{});
  }
  return true;  // `removed` goes here, outside the lock: it releases a State and streams
}

void Relay::checkNoneRunning() {
  reap();  // a session that ended but was not yet removed makes no difference here
  EventStreamRegistry::Lock guard(streams_);
  if (session_) throw std::runtime_error("iPad の中継はすでに入っています");
}

void Relay::install(std::unique_ptr<RelaySession> session,
                    const std::function<void(RelaySession& session)>& startListener) {
  EventStreamRegistry::Lock guard(streams_);
  if (session_) throw std::runtime_error("iPad の中継はすでに入っています");
  startListener(*session);
  live_ = RelayLive{};
  live_.lastActivity = platform::tickMs();
  live_.number = ++counter_;
  lastEndText_.clear();
  session_ = std::move(session);
}

RelayStatus Relay::status() {
  RelayStatus status;
  status.port = hub_.lanPort;
  EventStreamRegistry::Lock guard(streams_);
  const RelaySession* session = session_.get();
  if (session == nullptr) {
    status.message = lastEndText_;
    return status;
  }
  if (live_.endReason != EndReason::None || session->listenerExited.load()) {
    status.message = endText(live_.endReason != EndReason::None ? live_.endReason
                                                                : EndReason::ListenerStopped);
    return status;
  }
  status.url = "http://" + session->host + "/";
  status.tool = session->tool;
  status.code = session->passCode;
  status.ipadConnected = isOpen(live_.ipadStream);
  status.dockConnected = streams_.hasOpenStream(session->tool);
  const std::uint64_t now = platform::tickMs();
  const std::uint64_t deadline = live_.lastActivity + kRelayIdleMs;
  if (now < deadline) status.remainingSeconds = static_cast<int>((deadline - now + 999) / 1000);
  return status;
}

int Relay::idleTimeLeft(RelaySession& session) {
  EventStreamRegistry::Lock guard(streams_);
  if (!isCurrent(session) || live_.endReason != EndReason::None) return 0;
  const std::uint64_t now = platform::tickMs();
  const std::uint64_t deadline = live_.lastActivity + kRelayIdleMs;
  if (now < deadline) {
    return static_cast<int>(std::min<std::uint64_t>(deadline - now, std::numeric_limits<int>::max()));
  }
  endLocked(session, EndReason::IdleTimeout);
  return 0;
}

PairResult Relay::checkCode(RelaySession& session, std::string_view code) {
  std::string upper(code);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  EventStreamRegistry::Lock guard(streams_);
  // One device per session: once paired, ended or out of tries, nothing more is judged.
  if (!isCurrent(session) || live_.endReason != EndReason::None || live_.wrongCodes >= 5 ||
      !live_.pairToken.empty()) {
    return {};
  }
  if (keysEqual(upper, session.passCode)) {
    live_.pairToken = makeRandomText(kTokenLength, kTokenAlphabet);
    return {.status = Status::Ok, .token = live_.pairToken};
  }
  ++live_.wrongCodes;
  return {.status = Status::Unauthorized, .left = 5 - live_.wrongCodes};
}

bool Relay::checkToken(RelaySession& session, std::optional<std::string_view> token) {
  EventStreamRegistry::Lock guard(streams_);
  return isCurrent(session) && live_.endReason == EndReason::None && token &&
         !live_.pairToken.empty() && keysEqual(*token, live_.pairToken);
}

void Relay::setPairedPeer(RelaySession& session, const platform::PeerAddress& peer) {
  EventStreamRegistry::Lock guard(streams_);
  if (isCurrent(session)) live_.pairedPeer = peer;
}

std::optional<platform::PeerAddress> Relay::pairedPeer(RelaySession& session) {
  EventStreamRegistry::Lock guard(streams_);
  if (!isCurrent(session) || live_.pairToken.empty()) return std::nullopt;
  return live_.pairedPeer;
}

Status Relay::attachIpad(RelaySession& session, const std::shared_ptr<EventStream>& stream) {
  EventStreamRegistry::Lock guard(streams_);
  if (!isCurrent(session) || live_.endReason != EndReason::None || streams_.closedLocked()) {
    return Status::Conflict;
  }
  const bool replacing = live_.ipadStream != nullptr;
  // A newer page of the same iPad replaces the older one; the docks saw the iPad all along, so
  // they are told nothing (no false and true again).
  if (replacing) closeStream(*live_.ipadStream, false);
  live_.ipadStream = stream;
  live_.dockConnected = streams_.hasOpenStream(session.tool);
  sendConnected(*stream, "dock", live_.dockConnected);
  if (!replacing) streams_.sendToToolLocked(session.tool, connectedEvent("ipad", true));
  return Status::Ok;
}

void Relay::detachIpad(RelaySession& session, const EventStream& stream) {
  EventStreamRegistry::Lock guard(streams_);
  if (!isCurrent(session) || live_.ipadStream.get() != &stream) return;
  live_.ipadStream.reset();
  streams_.sendToToolLocked(session.tool, connectedEvent("ipad", false));
}

bool Relay::takeIpadPending(RelaySession& session, EventStream& stream,
                            std::deque<std::string>& out) {
  EventStreamRegistry::Lock guard(streams_);
  if (!isCurrent(session) || live_.ipadStream.get() != &stream || stream.closed.load()) {
    return false;
  }
  std::swap(stream.pending, out);
  return true;
}

std::uint64_t Relay::activeNumber(std::string_view toolId, std::string_view key) {
  const std::shared_ptr<const State> state = currentState(hub_);
  EventStreamRegistry::Lock guard(streams_);
  const RelaySession* session = session_.get();
  if (session == nullptr || live_.endReason != EndReason::None || session->tool != toolId ||
      !keysEqual(key, state->settings.key)) {
    return 0;
  }
  return live_.number;
}

std::vector<std::shared_ptr<EventStream>> Relay::targets(RelaySession* session,
                                                         std::uint64_t number) {
  std::vector<std::shared_ptr<EventStream>> found;
  EventStreamRegistry::Lock guard(streams_);
  RelaySession* current = session_.get();
  if (current == nullptr || live_.endReason != EndReason::None) return found;
  if (session != nullptr) {
    if (session != current) return found;
    // Only the iPad's messages keep the session from its idle cut.
    live_.lastActivity = platform::tickMs();
    return streams_.openStreamsLocked(current->tool);
  }
  if (live_.number == number && isOpen(live_.ipadStream)) found.push_back(live_.ipadStream);
  return found;
}

RelaySession* Relay::current() {
  EventStreamRegistry::Lock guard(streams_);
  return session_.get();
}

RelayLive Relay::live() {
  EventStreamRegistry::Lock guard(streams_);
  return live_;
}

std::u16string Relay::lastEndText() {
  EventStreamRegistry::Lock guard(streams_);
  return lastEndText_;
}

void Relay::setLastActivity(std::uint64_t tick) {
  EventStreamRegistry::Lock guard(streams_);
  live_.lastActivity = tick;
}

Relay& relayOf(Hub& hub) {
  return static_cast<Relay&>(
      hub.attachRelay([](Hub& owner) { return std::make_unique<Relay>(owner); }));
}

void endRelay(Hub& hub, RelaySession& session, EndReason reason) {
  relayOf(hub).end(session, reason);
}

void stopRelay(Hub& hub, EndReason reason) {
  if (hub.relay() != nullptr) relayOf(hub).stop(reason);
}

bool reapRelay(Hub& hub) { return hub.relay() != nullptr && relayOf(hub).reap(); }

RelayStatus relayStatus(Hub& hub) { return relayOf(hub).status(); }

int idleTimeLeft(Hub& hub, RelaySession& session) { return relayOf(hub).idleTimeLeft(session); }

void notifyRelayEnded(Hub& hub) { hub.uiCalls.relayEnded(); }

}  // namespace dorivo
