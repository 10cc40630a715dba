#pragma once
// The Hub: what the UI thread, the listener threads and the connection threads share for the
// whole run, and the State snapshots of settings and tool catalogue. Built once on the UI thread
// before any other thread starts; destroyed after all of them were joined.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "config/header_rules.h"
#include "config/settings.h"
#include "config/tools.h"
#include "hotkeys/hotkey.h"
#include "hotkeys/hotkey_table.h"

namespace dorivo {

struct EventStream;
struct RelaySession;
class UiThreadWaker;

// An immutable snapshot, shared by counted reference; never changed once published.
struct State {
  Settings settings;
  Catalogue tools;
  std::set<ActionRef> registered;  // bindings whose hotkeys are registered with the system
};

// One direction of the relay: lets one message through at a time, in arrival order.
struct RelayTurn {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::uint64_t> waiting;  // tickets, the holder of the turn at the front
  std::uint64_t nextTicket = 0;
};

// The session owner carries its own deleter, so that this header needs no RelaySession
// definition: whoever creates a session passes the function that destroys it.
using RelaySessionOwner = std::unique_ptr<RelaySession, void (*)(RelaySession*)>;

struct Hub {
  // Resolves the pair folder, makes startUrl, creates the data folder, loads (or repairs)
  // settings.json, scans the tools and stores the first State, saving settings.json when it was
  // made new or the scan added tools. Throws runtime_error with the failing step's message.
  Hub(const std::filesystem::path& exeDir, const std::filesystem::path& dataDir,
      const std::filesystem::path& toolsDir, const AppInfo& app);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  std::filesystem::path settingsPath;
  std::filesystem::path toolsDir;
  ServedFolder pair;
  std::string appName;
  std::string appVersion;
  std::string startUrl;
  int port = 0;     // from settings.json at start; never changed afterwards
  int lanPort = 0;  // likewise
  bool ipv6 = false;
  bool testHooks = false;
  std::u16string runKey;
  std::u16string autostartCommand;
  std::atomic<int> settingsTab{-1};
  RelayTurn relayTurnToDock;  // iPad -> dock
  RelayTurn relayTurnToIpad;  // dock -> iPad

  // Read with currentState, written only by publishState.
  std::atomic<std::shared_ptr<const State>> state;

  // Guarded by uiLock.
  void* trayWindow = nullptr;  // HWND
  UiThreadWaker* uiThread = nullptr;  // wakes the UI thread for uiCalls; null means quitting
  std::mutex uiLock;
  std::deque<std::packaged_task<void()>> uiCalls;

  // UI thread only.
  HotKeyTable hotKeyTable;
  int nextHotKeyId = 1;
  std::unique_ptr<HotKeyRegistrar> hotKeyRegistrar;  // none until the tray window exists

  // Guards streams, streamsClosed, relaySession, relayCounter and lastEndText, and the pending
  // queues of the streams. Never held across file or network input or output.
  std::mutex lock;
  std::vector<std::shared_ptr<EventStream>> streams;
  bool streamsClosed = false;
  RelaySessionOwner relaySession{nullptr, nullptr};
  std::uint64_t relayCounter = 0;
  std::u16string lastEndText;
};

// The current snapshot; never blocks on the Hub's lock.
std::shared_ptr<const State> currentState(const Hub& hub);

// Makes `next` current, first closing (under the Hub's lock) every event stream it invalidates:
// all of them when the key changed, else those of tools missing or disabled in `next`.
// Called on the UI thread only.
void publishState(Hub& hub, std::shared_ptr<const State> next);

// True when a relay session for `tool`, started with the snapshot `started`, must end because
// `next` is published: the key changed, the tool is gone or switched off, or its iPad page moved.
bool relayInvalidated(const State& started, const std::string& tool, const State& next,
                      bool keyChanged);

}  // namespace dorivo
