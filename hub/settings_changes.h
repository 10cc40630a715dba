#pragma once
// The settings changes: each copies the current Settings, changes the copy and applies it
// (rescan, save, re-register hotkeys, publish). UI thread only; they never overlap.
#include <cstdint>
#include <memory>
#include <string>

#include "hub/hub.h"

namespace dorivo {

// Rescans the tools, saves settings.json, registers the hotkeys and publishes the new State,
// which it gives; a relay session the new State ended is then removed. When the scan or the save throws, nothing was published or registered.
std::shared_ptr<const State> applySettings(Hub& hub, Settings settings);

// A new key, different from the current one. Throws "合い言葉を作れません" or as applySettings.
std::shared_ptr<const State> regenerateKey(Hub& hub);

// Saves a new port (or LAN port with isLan); it takes effect at the next start. Throws
// "1024 から 65535 までの番号を入れてください" outside 1024..65535, else as applySettings.
void setPort(Hub& hub, std::uint32_t number, bool isLan);

// Switches a known tool on or off (saving even when the flag is unchanged). Throws
// std::out_of_range "invalid map<K, T> key" for a tool id without a settings entry.
std::shared_ptr<const State> setToolEnabled(Hub& hub, const std::string& id, bool enabled);

}  // namespace dorivo
