#pragma once
// The relay part: the iPad relay session (one at a time), its turns and its presence events.
// A session runs a second listener on a home-LAN address for one tool, ends for one of five
// reasons, and is removed (its listener joined) only on the UI thread. The presence events tell
// the tool's dock pages whether the iPad is there, and the iPad page whether a dock page is open.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/state.h"
#include "http/event_stream.h"
#include "http/listener.h"
#include "http/status.h"
#include "hub/event_streams.h"
#include "hub/hub.h"
#include "hub/relay_link.h"
#include "platform/mutex.h"
#include "platform/net.h"
#include "relay/relay_turn.h"

namespace dorivo {

enum class EndReason : std::uint32_t {
  None = 0,
  TurnedOff = 1,
  IdleTimeout = 2,
  WrongCode = 3,
  ListenerStopped = 4,
  ToolChanged = 5,
};

// The sentence the iPad page of the settings window shows for an ended session; empty for None
// and unknown values.
std::u16string endText(EndReason reason);

inline constexpr std::uint64_t kRelayIdleMs = 1800000;  // 30 minutes without an iPad message
inline constexpr std::string_view kPassCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kPassCodeLength = 6;
// The LAN listener's admission: connections at once from one address that is not the paired
// iPad's (a page and its two files load side by side), and the slots that, once paired, only
// the iPad may use: its event stream and the two messages its page library keeps on their way.
inline constexpr std::size_t kLanSlots = 8;  // the LAN listener's connections at once
inline constexpr std::size_t kLanSlotsPerStranger = 3;
inline constexpr std::size_t kLanSlotsKeptForIpad = 3;

// Whether the LAN listener serves a connection from `peer`, given the `occupants` of its `slots`
// and whether one is free, and who makes room for it; `paired`: the paired iPad's address, once
// there is one. The paired iPad is always served and any stranger's connection makes room for
// it; a stranger is never served at the cost of the iPad's connections or of its kept slots.
// Before pairing everyone is a stranger, and an address holding more slots than the newcomer's
// makes room once its connection has answered or has been slow for `headGiveWayMs`.
Admission admitLanPeer(const platform::PeerAddress& peer, std::span<const Occupant> occupants,
                       bool slotFree, const platform::PeerAddress* paired, std::size_t slots,
                       std::uint64_t now, int headGiveWayMs);

// One session: the facts fixed at its start, its listener and its end event. What changes while
// it runs is kept by the Relay, under the registry's lock.
class RelaySession {
 public:
  RelaySession(std::shared_ptr<const State> state, std::string host, std::string tool,
               std::string passCode, int port);
  RelaySession(const RelaySession&) = delete;
  RelaySession& operator=(const RelaySession&) = delete;
  ~RelaySession();

  const std::shared_ptr<const State> state;  // the snapshot taken at start
  const std::string host;                    // "192.168.1.20:47821": the only Host it takes
  const std::string tool;
  const std::string passCode;
  const int port;
  // Set when the session ends; the LAN listener's stop event. Lets the listener and deliveries
  // in progress see the end without the lock.
  platform::Event endEvent{platform::Event::Reset::Manual};
  // The LAN listener's one socket; the listener closes it on its way out.
  platform::UniqueSocket socket;
  // Set by the listener thread as its last act but one; read without the lock.
  std::atomic<bool> listenerExited{false};
  // Started under the lock by Relay::install; joined on the UI thread. Last, so it is joined
  // before anything it uses goes away.
  std::unique_ptr<ListenerThread> listenerThread;
};

// What changes while the current session runs.
struct RelayLive {
  std::string pairToken;               // empty until a correct code was submitted
  platform::PeerAddress pairedPeer{};  // who submitted it; meaningful once pairToken is set
  std::uint32_t wrongCodes = 0;
  std::uint64_t lastActivity = 0;      // tick of the start or of the latest iPad message
  std::uint64_t number = 0;            // 1 for the first session of the run
  EndReason endReason = EndReason::None;
  std::shared_ptr<EventStream> ipadStream;
  bool dockConnected = false;          // the dock presence last told to the iPad
};

// What the iPad page of the settings window and the control API show.
struct RelayStatus {
  std::string url;            // "http://" + host + "/" while running
  std::string tool;           // while running
  std::string code;           // while running
  std::u16string message;     // the end sentence once ended, or the last one when none exists
  int port = 0;               // the LAN port
  int remainingSeconds = 0;   // before the idle cut, rounded up; 0 unless running
  bool ipadConnected = false;
  bool dockConnected = false;
};

// The outcome of a submitted pass code.
struct PairResult {
  Status status = Status::Conflict;  // Ok, Unauthorized or Conflict
  std::string token{};    // with 200
  std::uint32_t left = 0; // with 401: wrong codes still allowed
};

// The relay part of a Hub, made on first use by relayOf. Its state is guarded by the Hub's
// event stream registry's lock (see EventStreamRegistry): the session's presence events go to
// the same streams.
class Relay final : public RelayLink {
 public:
  explicit Relay(Hub& hub);
  ~Relay() override;
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // RelayLink, called by the registry under its lock.
  void dockAdded(EventStream& stream) override REQUIRES(streams_.mutex_);
  void dockRemoved(std::string_view toolId) override REQUIRES(streams_.mutex_);
  void stateChanging(const State& next, bool keyChanged) override REQUIRES(streams_.mutex_);
  // UI thread. reap: removes a session that has ended, joining its listener without the lock
  // and keeping its sentence; a session whose listener is gone counts as ended (with
  // ListenerStopped when nothing ended it before). True when something was removed.
  bool reap() override EXCLUDES(streams_.mutex_);
  void turnOff() override EXCLUDES(streams_.mutex_) { stop(EndReason::TurnedOff); }

  // UI thread. Ends the current session (if any) with `reason` and removes it.
  void stop(EndReason reason) EXCLUDES(streams_.mutex_);
  // Throws when a session is there (ended but not yet removed counts as none: it is reaped).
  void checkNoneRunning() EXCLUDES(streams_.mutex_);
  // Makes `session` the current one: under the lock, starts its listener with `startListener`
  // (which may throw, and then nothing changes), numbers it and forgets the last end sentence.
  void install(std::unique_ptr<RelaySession> session,
               const std::function<void(RelaySession& session)>& startListener)
      EXCLUDES(streams_.mutex_);

  // Any thread. Records the first reason, sets endEvent, closes the iPad's stream and tells the
  // dock pages the iPad is gone.
  void end(RelaySession& session, EndReason reason) EXCLUDES(streams_.mutex_);
  RelayStatus status() EXCLUDES(streams_.mutex_);
  // LAN listener thread: milliseconds before the idle cut; 0 once ended (the cut ends it here).
  int idleTimeLeft(RelaySession& session) EXCLUDES(streams_.mutex_);

  // Pairing. A code is judged once per session: once paired, ended or out of tries, nothing
  // more is (Conflict). The cookie's value is the token of a correct code.
  PairResult checkCode(RelaySession& session, std::string_view code) EXCLUDES(streams_.mutex_);
  bool checkToken(RelaySession& session, std::optional<std::string_view> token)
      EXCLUDES(streams_.mutex_);
  void setPairedPeer(RelaySession& session, const platform::PeerAddress& peer)
      EXCLUDES(streams_.mutex_);
  std::optional<platform::PeerAddress> pairedPeer(RelaySession& session) EXCLUDES(streams_.mutex_);

  // The iPad's stream, held by the session in place of the registry. attach gives Ok, or
  // Conflict when the session has ended or streams are closed.
  Status attachIpad(RelaySession& session, const std::shared_ptr<EventStream>& stream)
      EXCLUDES(streams_.mutex_);
  void detachIpad(RelaySession& session, const EventStream& stream) EXCLUDES(streams_.mutex_);
  bool takeIpadPending(RelaySession& session, EventStream& stream, std::deque<std::string>& out)
      EXCLUDES(streams_.mutex_);

  // The running session's number when it is for `toolId` and `key` is the current key; else 0.
  std::uint64_t activeNumber(std::string_view toolId, std::string_view key) EXCLUDES(streams_.mutex_);
  // A message's receivers: from the iPad (`session` set, which keeps it from its idle cut) the
  // open dock streams of its tool; from a dock, the iPad's stream while session `number` runs.
  std::vector<std::shared_ptr<EventStream>> targets(RelaySession* session, std::uint64_t number)
      EXCLUDES(streams_.mutex_);

  // One relay message per direction at a time, in arrival order; one page-channel message per
  // tool likewise.
  RelayTurn& toDockTurn() { return toDock_; }
  RelayTurn& toIpadTurn() { return toIpad_; }
  ToolTurns& channelTurns() { return channelTurns_; }

  // What tests and the status look at. current(): the session until the UI thread removes it.
  RelaySession* current() EXCLUDES(streams_.mutex_);
  RelayLive live() EXCLUDES(streams_.mutex_);
  std::u16string lastEndText() EXCLUDES(streams_.mutex_);
  void setLastActivity(std::uint64_t tick) EXCLUDES(streams_.mutex_);

 private:
  void endLocked(RelaySession& session, EndReason reason) REQUIRES(streams_.mutex_);
  // The dock streams of `toolId` came or went: tells the iPad when its dock presence changed.
  void tellIpadOfDocks(std::string_view toolId) REQUIRES(streams_.mutex_);
  bool isCurrent(const RelaySession& session) const REQUIRES(streams_.mutex_) {
    return session_.get() == &session;
  }

  Hub& hub_;
  EventStreamRegistry& streams_;
  RelayTurn toDock_;
  RelayTurn toIpad_;
  ToolTurns channelTurns_;
  std::unique_ptr<RelaySession> session_ GUARDED_BY(streams_.mutex_);
  RelayLive live_ GUARDED_BY(streams_.mutex_);           // the current session's
  std::uint64_t counter_ GUARDED_BY(streams_.mutex_) = 0;  // sessions started so far
  std::u16string lastEndText_ GUARDED_BY(streams_.mutex_);  // of the last removed session
};

// The Hub's relay part, made on first use.
Relay& relayOf(Hub& hub);

// The Hub-wide forms of the operations above.
void endRelay(Hub& hub, RelaySession& session, EndReason reason);
void stopRelay(Hub& hub, EndReason reason);
bool reapRelay(Hub& hub);
RelayStatus relayStatus(Hub& hub);
int idleTimeLeft(Hub& hub, RelaySession& session);

// Tells the UI thread that a session's listener has ended, so it reaps the session.
void notifyRelayEnded(Hub& hub);

// The iPad's stream of `session` for openEventStream.
class IpadStream final : public IpadStreamHolder {
 public:
  IpadStream(Relay& relay, RelaySession& session) : relay_(relay), session_(session) {}
  Status attach(const std::shared_ptr<EventStream>& stream) override {
    return relay_.attachIpad(session_, stream);
  }
  void detach(const EventStream& stream) override { relay_.detachIpad(session_, stream); }
  bool takePending(EventStream& stream, std::deque<std::string>& out) override {
    return relay_.takeIpadPending(session_, stream, out);
  }

 private:
  Relay& relay_;
  RelaySession& session_;
};

}  // namespace dorivo
