#pragma once
// The iPad relay session: one at a time, owned by the Hub (hub.relaySession). It runs a second
// listener on a home-LAN address for one tool, ends for one of five reasons, and is removed
// (its listener joined) only on the UI thread. Also the presence events that tell the tool's
// dock pages whether the iPad is there, and the iPad page whether a dock page is open.
//
// Every member but listenerThread, and the Hub's relay members, are read and written under the
// Hub's lock. endEvent lets the listener and deliveries in progress see the end without it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "config/state.h"
#include "http/event_stream.h"
#include "http/listener.h"
#include "http/status.h"
#include "hub/hub.h"
#include "platform/net.h"

namespace dorivo {

struct Hub;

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
// the iPad may use (its event stream and a message).
inline constexpr std::size_t kLanSlots = 8;  // the LAN listener's connections at once
inline constexpr std::size_t kLanSlotsPerStranger = 3;
inline constexpr std::size_t kLanSlotsKeptForIpad = 2;

// Whether the LAN listener takes a connection from `peer` while `live` are being served, out
// of `slots`; `paired`: the paired iPad's address, once there is one.
bool admitLanPeer(const platform::PeerAddress& peer, std::span<const platform::PeerAddress> live,
                  const platform::PeerAddress* paired, std::size_t slots);

struct RelaySession {
  RelaySession() = default;
  RelaySession(const RelaySession&) = delete;
  RelaySession& operator=(const RelaySession&) = delete;
  ~RelaySession();

  // Set when the session ends; the LAN listener's stop event.
  platform::Event endEvent{platform::Event::Reset::Manual};
  // The LAN listener's one socket; the listener closes it on its way out.
  platform::UniqueSocket socket;
  std::shared_ptr<const State> state;  // the snapshot taken at start
  std::string host;                    // "192.168.1.20:47821": the only Host the listener takes
  std::string tool;
  std::string passCode;
  std::string pairToken;               // empty until a correct code was submitted
  platform::PeerAddress pairedPeer{};  // who submitted it; meaningful once pairToken is set
  int port = 0;
  std::uint32_t wrongCodes = 0;
  std::uint64_t lastActivity = 0;      // tick of the start or of the latest iPad message
  std::uint64_t number = 0;            // 1 for the first session of the run
  EndReason endReason = EndReason::None;
  std::shared_ptr<EventStream> ipadStream;
  bool dockConnected = false;          // the dock presence last told to the iPad
  // Set by the listener thread as its last act but one; read without the lock.
  std::atomic<bool> listenerExited{false};
  // Last, so it is joined before anything it uses goes away.
  std::unique_ptr<ListenerThread> listenerThread;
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

// Any thread, the Hub's lock held. Records the first reason, sets endEvent, closes the iPad's
// stream and tells the dock pages the iPad is gone.
void endRelay(Hub& hub, RelaySession& session, EndReason reason) REQUIRES(hub.lock);

// UI thread. Ends the current session (if any) with `reason` and removes it.
void stopRelay(Hub& hub, EndReason reason);

// UI thread. Removes a session that has ended: joins its listener without the Hub's lock, keeps
// its sentence in hub.lastEndText. A session whose listener is gone counts as ended (with
// ListenerStopped when nothing ended it before). True when something was removed.
bool reapRelay(Hub& hub);

RelayStatus relayStatus(Hub& hub);

// LAN listener thread: milliseconds before the idle cut; 0 once ended (the cut ends it here).
int idleTimeLeft(Hub& hub, RelaySession& session);

// Tells the UI thread that a session's listener has ended, so it reaps the session.
void notifyRelayEnded(Hub& hub);

// Presence. attachIpadStream, detachIpadStream and takeIpadPending take the Hub's lock; the
// iPad's stream uses them in place of the tool streams' registry. attachIpadStream gives Ok,
// or Conflict when the session has ended or streams are closed.
Status attachIpadStream(Hub& hub, RelaySession& session, const std::shared_ptr<EventStream>& stream);
void detachIpadStream(Hub& hub, RelaySession& session, const EventStream& stream);
bool takeIpadPending(Hub& hub, RelaySession& session, EventStream& stream,
                     std::deque<std::string>& out);

// With the Hub's lock held: the dock streams of `toolId` came or went.
void dockPresenceChanged(Hub& hub, std::string_view toolId) REQUIRES(hub.lock);
// With the Hub's lock held: queues "event: <name>\ndata: {"connected":<flag>}\n\n".
void sendConnected(EventStream& stream, std::string_view name, bool connected);
// With the Hub's lock held: whether a registered stream of the tool is open.
bool hasOpenDockStream(const Hub& hub, std::string_view toolId) REQUIRES(hub.lock);

}  // namespace dorivo
