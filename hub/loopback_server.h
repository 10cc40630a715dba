#pragma once
// The loopback HTTP server, the same in the Windows program and the headless one: WinSock, the
// listening sockets on 127.0.0.1 and [::1] at the Hub's port, the stop event, the router and
// the listener thread, and the first steps of shutdown in their one order.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "http/listener.h"
#include "hub/router.h"
#include "platform/net.h"

namespace dorivo {

struct Hub;

inline constexpr const char* kStopEventFailed = "終了の知らせを用意できません";

// The message when 127.0.0.1:port cannot be opened, naming the settings file (with backslashes)
// where the port can be changed and, when there is one (non-zero), a port free right now.
std::string portErrorText(int port, const std::filesystem::path& settingsPath, int freePort);
// The question of the box that offers to start on `freePort` instead (saved in settings.json).
std::string portOfferText(int port, const std::filesystem::path& settingsPath, int freePort);

// The first port after `taken` (wrapping round within 1024..65535, at most `tries` of them)
// that is not `lanPort` and that `isFree` finds free; 0 when none is.
int suggestFreePort(int taken, int lanPort, const std::function<bool(int port)>& isFree, int tries = 64);

// The start error for a loopback port that can't be opened, with a port that was free when it
// was raised (0 when none was found), so that the start-up can offer to use it.
class PortInUseError : public std::runtime_error {
 public:
  PortInUseError(int taken, int free, const std::filesystem::path& settings)
      : std::runtime_error(portErrorText(taken, settings, free)),
        port(taken), freePort(free), settingsPath(settings) {}
  int port;
  int freePort;
  std::filesystem::path settingsPath;
};

// Connections the loopback listener serves at once: OBS's docks and overlays, the settings
// window's pages and a few browser tabs, with room for their parallel loads.
inline constexpr std::size_t kLoopbackSlots = 32;
inline ConnectionLimits loopbackLimits() {
  ConnectionLimits limits;
  limits.slots = kLoopbackSlots;
  return limits;
}

class LoopbackServer {
 public:
  // Starts WinSock, opens 127.0.0.1:port (required: the port error otherwise), then [::1]:port
  // (optional: hub.ipv6 tells whether it opened), and creates the stop event. Throws
  // runtime_error with the failing step's message. `api` answers the control API, `relay` the
  // dock pages' relay POSTs and `channel` the tool pages' channel POSTs (any may be empty).
  LoopbackServer(Hub& hub, ApiHandler api, RelayHandler relay = {}, RelayHandler channel = {},
                 ConnectionLimits limits = loopbackLimits());
  // Stops (see stop) if still running; then the stop event and the sockets are closed and
  // WinSock is cleaned up, in that order.
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Starts the listener thread. `onFailed` runs on that thread if the accept loop cannot go on;
  // it must only hand the news to the UI thread.
  void start(std::function<void()> onFailed);

  // The first steps of shutdown, in order: signal the stop event; beginShutdown (hotkeys, UI
  // calls and event streams, so no connection thread waits on any of them); join the listener
  // thread, which closes and joins its connections. UI thread only; idempotent.
  void stop();

  // Whether the accept loop ended because it could not go on.
  bool failed() const { return failed_.load(); }

 private:
  Hub& hub_;
  platform::NetworkSession network_;
  platform::UniqueSocket ipv4_;
  platform::UniqueSocket ipv6_;
  platform::Event stopEvent_;
  Router router_;
  ConnectionLimits limits_;
  std::atomic<bool> failed_{false};
  std::optional<ListenerThread> thread_;
};

}  // namespace dorivo
