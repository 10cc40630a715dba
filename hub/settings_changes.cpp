/*
 * Each change copies the current State's Settings, edits the copy and hands it to applySettings,
 * which rescans the tools, saves, re-registers hotkeys, publishes the new State and reaps an ended
 * relay session. setPort and setToolEnabled throw before anything is applied when their input is
 * refused.
 */
#include "hub/settings_changes.h"

#include <stdexcept>

#include "hub/hotkey_table.h"

namespace dorivo {

std::shared_ptr<const State> applySettings(Hub& hub, Settings settings) {
  ScanResult scan = scanTools(hub.toolsDir, std::move(settings));
  writeLines(hub, scan.notes);
  // Told once: a folder that stays broken is not announced again at every change.
  const std::vector<SkippedTool> fresh = newlySkipped(hub.skippedTools, scan.skipped);
  hub.skippedTools = scan.skipped;
  if (!fresh.empty() && hub.notifyUser) hub.notifyUser(skippedToolsNotice(fresh));
  auto next = std::make_shared<State>();
  next->settings = std::move(scan.settings);
  next->tools = std::move(scan.tools);
  // Saved before the hotkeys and the publishing, so a save that throws leaves the old State live
  // and the hotkeys as they were.
  saveSettings(hub.settingsPath, next->settings);
  hub.hotKeys.apply(*next);
  publishState(hub, next);
  if (RelayLink* relay = hub.relay()) relay->reap();
  return next;
}

std::shared_ptr<const State> regenerateKey(Hub& hub) {
  Settings settings = currentState(hub)->settings;
  std::string key = generateKey();
  while (keysEqual(key, settings.key)) key = generateKey();
  settings.key = std::move(key);
  return applySettings(hub, std::move(settings));
}

void setPort(Hub& hub, std::uint32_t number, bool isLan) {
  // Checked before any copy or save: 1023 and 65536 throw, 1024 and 65535 pass.
  if (number < 1024 || number > 65535) {
    throw std::runtime_error("1024 から 65535 までの番号を入れてください");
  }
  Settings settings = currentState(hub)->settings;
  (isLan ? settings.lanPort : settings.port) = static_cast<int>(number);
  applySettings(hub, std::move(settings));
}

std::shared_ptr<const State> setToolEnabled(Hub& hub, const std::string& id, bool enabled) {
  Settings settings = currentState(hub)->settings;
  const auto flag = settings.tools.find(id);
  if (flag == settings.tools.end()) throw std::out_of_range("invalid map<K, T> key");
  flag->second = enabled;
  return applySettings(hub, std::move(settings));
}

}  // namespace dorivo
