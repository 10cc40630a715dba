#include "config/hub.h"

#include <system_error>

#include "config/addresses.h"
#include "http/event_streams.h"

namespace dorivo {
namespace {

bool isToolEnabledIn(const State& state, const std::string& id) {
  if (!state.tools.contains(id)) return false;
  const auto flag = state.settings.tools.find(id);
  return flag != state.settings.tools.end() && flag->second;
}

}  // namespace

Hub::Hub(const std::filesystem::path& exeDir, const std::filesystem::path& dataDir,
         const std::filesystem::path& toolsFolder, const AppInfo& app)
    : settingsPath(dataDir / "settings.json"), toolsDir(toolsFolder) {
  pair = loadServedFolder(exeDir / "pair", false);
  appName = app.name;
  appVersion = app.version;
  startUrl = fileUrl((exeDir / "start" / "start.html").u16string());

  std::error_code error;
  std::filesystem::create_directories(dataDir, error);
  if (error) throw std::filesystem::filesystem_error("create_directories", dataDir, error);

  const LoadedSettings loaded = loadSettings(settingsPath, app.port);
  port = loaded.settings.port;
  lanPort = loaded.settings.lanPort;

  ScanResult scan = scanTools(toolsDir, loaded.settings);
  const bool toolsAdded = scan.settings.tools != loaded.settings.tools;
  auto first = std::make_shared<State>();
  first->settings = std::move(scan.settings);
  first->tools = std::move(scan.tools);
  // The file is written before anything can read the snapshot, so a first start leaves a
  // settings.json that names every tool it found.
  if (loaded.madeNew || toolsAdded) saveSettings(settingsPath, first->settings);
  state.store(std::move(first));
}

Hub::~Hub() = default;

std::shared_ptr<const State> currentState(const Hub& hub) { return hub.state.load(); }

void publishState(Hub& hub, std::shared_ptr<const State> next) {
  std::shared_ptr<const State> previous;  // let go of after the lock, by the last reader
  std::lock_guard guard(hub.lock);
  previous = hub.state.load();
  const bool keyChanged = !previous || !keysEqual(previous->settings.key, next->settings.key);
  std::erase_if(hub.streams, [&](const std::shared_ptr<EventStream>& stream) {
    if (!keyChanged && isToolEnabledIn(*next, stream->name)) return false;
    closeStream(*stream, false);
    return true;
  });
  hub.state.store(std::move(next));
}

bool relayInvalidated(const State& started, const std::string& tool, const State& next,
                      bool keyChanged) {
  if (keyChanged || !isToolEnabledIn(next, tool)) return true;
  const auto before = started.tools.find(tool);
  return before == started.tools.end() || before->second.ipad != next.tools.at(tool).ipad;
}

}  // namespace dorivo
