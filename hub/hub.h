#pragma once
// The Hub: what the UI thread, the listener threads and the connection threads share for the
// whole run, and the current State. Built once on the UI thread before any other thread starts;
// destroyed after all of them were joined.
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/header_rules.h"
#include "config/state.h"
#include "config/tools.h"
#include "hub/hotkey_table.h"
#include "hub/event_streams.h"
#include "hub/relay_link.h"
#include "hub/ui_calls.h"
#include "platform/mutex.h"

namespace dorivo {


// Writes one line for the user (the console with --console); may be empty, and then lines go
// nowhere. Called from the UI thread only.
using LineWriter = std::function<void(std::string_view line)>;

// The facts of a run that come from the command line rather than from files.
struct RunFacts {
  bool testHooks = false;
  std::u16string runKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  std::u16string autostartCommand{};  // what start with Windows writes under runKey
  std::u16string runValue = u"Dorivo";  // the value's name; a portable copy's is its own
  bool portable = false;                // a portable copy, its data beside the executable
  LineWriter writeLine{};
};

struct Hub {
  // Resolves the pair folder, makes startUrl, creates the data folder, loads (or repairs)
  // settings.json, scans the tools and stores the first State, saving settings.json when it was
  // made new or the scan added tools; then writes the loaders' notes with facts.writeLine.
  // Throws runtime_error with the failing step's message.
  Hub(const std::filesystem::path& exeDir, const std::filesystem::path& dataDir,
      const std::filesystem::path& toolsDir, const AppInfo& app, RunFacts facts = {});
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

 private:
  struct FirstStart;
  Hub(const std::filesystem::path& dataDir, const std::filesystem::path& toolsFolder,
      const AppInfo& app, RunFacts&& facts, FirstStart&& first);

 public:
  const std::filesystem::path settingsPath;
  const std::filesystem::path toolsDir;
  const ServedFolder pair;
  // The page library's folder "lib" beside the executable, served to every tool's pages under
  // wire::kLibraryPrefix; an empty root when the folder is missing (its paths then answer 404).
  const ServedFolder lib;
  const std::string appName;
  const std::string appVersion;
  const std::string startUrl;
  const int port;     // from settings.json at start; a saved change takes effect at the next start
  const int lanPort;  // likewise
  const bool testHooks;
  const std::u16string runKey;
  const std::u16string autostartCommand;
  const std::u16string runValue;
  const bool portable;
  const LineWriter writeLine;
  // What start-up tells the user once the tray is up: the repair of a damaged settings.json
  // (empty when there was none), and whether there was no settings.json at all.
  const std::string repairNotice;
  const bool firstStart;
  // Set by the loopback server when [::1] is open, before its listener thread starts.
  bool ipv6 = false;
  std::atomic<int> settingsTab{-1};  // the settings window's page, -1 while it is closed

  // Read with currentState, written only by publishState.
  std::atomic<std::shared_ptr<const State>> state;

  // Calls that worker threads hand to the UI thread; guarded by its own lock.
  UiCallQueue uiCalls;

  // UI thread only.
  // The folders the last scan skipped, and who tells the user (the notification area) about
  // folders a later scan skips anew; empty in the headless program, where the console says it.
  std::vector<SkippedTool> skippedTools;
  std::function<void(const Notice& notice)> notifyUser;
  HotKeys hotKeys;

  // The tool pages' event streams; its lock also guards the relay's state.
  EventStreamRegistry streams;

  // The relay part, made by the relay on its first use (`make` runs once, whoever calls first);
  // relay() is nullptr until then. Kept until the Hub goes, after every thread was joined.
  RelayLink& attachRelay(const std::function<std::unique_ptr<RelayLink>(Hub& hub)>& make);
  RelayLink* relay() const { return relay_.load(); }

 private:
  std::once_flag relayMade_;
  // Last, so that a session still running at destruction is ended and joined while everything
  // its threads use is still there.
  std::unique_ptr<RelayLink> relayPart_;
  std::atomic<RelayLink*> relay_{nullptr};
};

// The current snapshot; never blocks on a lock.
std::shared_ptr<const State> currentState(const Hub& hub);

// Makes `next` current, first (under the registry's lock) ending a relay session it invalidates
// and closing every event stream it invalidates: all of them when the key changed, else those of
// tools missing or disabled in `next`.
// Called on the UI thread only.
void publishState(Hub& hub, std::shared_ptr<const State> next);

// Writes each line with the Hub's line writer, if it has one.
void writeLines(const Hub& hub, const std::vector<std::string>& lines);

}  // namespace dorivo
