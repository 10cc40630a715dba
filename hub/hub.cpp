#include "hub/hub.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "config/addresses.h"
#include "config/user_errors.h"
#include "hub/event_streams.h"

namespace dorivo {
namespace {

// The page library is optional: without its folder the tools' pages lose their link to Dorivo,
// but the program, its settings and every other page still work, so a damaged installation
// still starts and the pages themselves say that they cannot reach Dorivo.
ServedFolder loadPageLibrary(const std::filesystem::path& folder) {
  ServedFolder served;
  try {
    served = loadServedFolder(folder, false);
  } catch (const std::runtime_error&) {
    return {};
  }
  // Only the pages of the origin that serves it load it; nothing else may embed it.
  served.rules.push_back(HeaderRule{"/*",
                                    {{"X-Content-Type-Options", "nosniff"},
                                     {"Referrer-Policy", "no-referrer"},
                                     {"Cross-Origin-Resource-Policy", "same-origin"}}});
  return served;
}

ServedFolder loadPairFolder(const std::filesystem::path& exeDir) {
  try {
    return loadServedFolder(exeDir / "pair", false);
  } catch (const std::runtime_error& failure) {
    throw std::runtime_error(programFileErrorText(failure.what(), exeDir / "pair"));
  }
}

}  // namespace

// What construction reads and makes before the Hub's fixed members can be set, in the order
// in which a failure must be reported.
struct Hub::FirstStart {
  ServedFolder pair;
  ServedFolder lib;
  std::string startUrl;
  std::shared_ptr<State> state;
  std::vector<std::string> notes;
  std::string repairNotice;
  bool firstStart = false;
  std::vector<SkippedTool> skipped;

  FirstStart(const std::filesystem::path& exeDir, const std::filesystem::path& dataDir,
             const std::filesystem::path& toolsDir, const AppInfo& app)
      : pair(loadPairFolder(exeDir)),
        lib(loadPageLibrary(exeDir / "lib")),
        startUrl(fileUrl((exeDir / "start" / "start.html").u16string())) {
    std::error_code error;
    std::filesystem::create_directories(dataDir, error);
    if (error) throw std::runtime_error(dataFolderErrorText(dataDir));

    const std::filesystem::path settingsFile = dataDir / "settings.json";
    removeSaveLeftovers(settingsFile);
    LoadedSettings loaded = loadSettings(settingsFile, app.port);
    ScanResult scan = scanTools(toolsDir, loaded.settings);
    const bool toolsAdded = scan.settings.tools != loaded.settings.tools;
    state = std::make_shared<State>();
    state->settings = std::move(scan.settings);
    state->tools = std::move(scan.tools);
    // The file is written before anything can read the snapshot, so a first start leaves a
    // settings.json that names every tool it found.
    if (loaded.madeNew || toolsAdded) saveSettings(settingsFile, state->settings);
    notes = std::move(loaded.notes);
    repairNotice = std::move(loaded.notice);
    firstStart = loaded.firstStart;
    notes.insert(notes.end(), scan.notes.begin(), scan.notes.end());
    skipped = std::move(scan.skipped);
  }
};

Hub::Hub(const std::filesystem::path& exeDir, const std::filesystem::path& dataDir,
         const std::filesystem::path& toolsFolder, const AppInfo& app, RunFacts facts)
    : Hub(dataDir, toolsFolder, app, std::move(facts), FirstStart(exeDir, dataDir, toolsFolder, app)) {}

Hub::Hub(const std::filesystem::path& dataDir, const std::filesystem::path& toolsFolder,
         const AppInfo& app, RunFacts&& facts, FirstStart&& first)
    : settingsPath(dataDir / "settings.json"),
      toolsDir(toolsFolder),
      pair(std::move(first.pair)),
      lib(std::move(first.lib)),
      appName(app.name),
      appVersion(app.version),
      startUrl(std::move(first.startUrl)),
      port(first.state->settings.port),
      lanPort(first.state->settings.lanPort),
      testHooks(facts.testHooks),
      runKey(std::move(facts.runKey)),
      autostartCommand(std::move(facts.autostartCommand)),
      runValue(std::move(facts.runValue)),
      portable(facts.portable),
      writeLine(std::move(facts.writeLine)),
      repairNotice(std::move(first.repairNotice)),
      firstStart(first.firstStart) {
  state.store(std::move(first.state));
  skippedTools = std::move(first.skipped);
  writeLines(*this, first.notes);
}

Hub::~Hub() {
  // The UI thread normally removed the session at shutdown; a Hub that never got that far (a
  // test, a failed start) still stops its listener before the members it uses go away.
  if (relayPart_) {
    relayPart_->turnOff();
    streams.watch(nullptr);
    relayPart_.reset();
  }
}

RelayLink& Hub::attachRelay(const std::function<std::unique_ptr<RelayLink>(Hub& hub)>& make) {
  std::call_once(relayMade_, [&] {
    relayPart_ = make(*this);
    streams.watch(relayPart_.get());
    relay_.store(relayPart_.get());
  });
  return *relay_.load();
}

std::shared_ptr<const State> currentState(const Hub& hub) { return hub.state.load(); }

void publishState(Hub& hub, std::shared_ptr<const State> next) {
  hub.streams.publish(hub.state, std::move(next));
}

void writeLines(const Hub& hub, const std::vector<std::string>& lines) {
  if (!hub.writeLine) return;
  for (const std::string& line : lines) hub.writeLine(line);
}

}  // namespace dorivo
