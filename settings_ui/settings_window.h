#pragma once
// The settings window: one top-level window with four tab pages, at most one per process, made
// and used on the UI thread only. Windows build only; handles are passed as void* so that this
// header needs no system header.
#include <functional>
#include <string>

namespace dorivo {

struct Hub;

// Copies a tool's OBS dock address (the tray's copyDockAddress).
using CopyDockAddress = std::function<void(const std::string& toolId)>;

// Creates the window when `slot` is empty, storing its handle there (the window clears the slot
// when it is destroyed and owns everything it made), then shows it and brings it forward.
// Opening a window that is already open neither rebuilds nor refreshes it. Throws runtime_error
// "設定の部品を用意できません", "設定の窓を用意できません" or "設定の窓を開けません".
void openSettingsWindow(void*& slot, void* moduleInstance, Hub& hub, CopyDockAddress copy);

// For the message loop, before the dialog-message handling: Ctrl+Tab and Ctrl+PageDown show the
// next page of the open settings window (`settingsWindow`, may be null), Ctrl+Shift+Tab and
// Ctrl+PageUp the previous one; Alt and a letter reach the control whose text underlines it.
// `message` is the MSG; gives whether it was taken.
bool translateSettingsShortcut(void* settingsWindow, const void* message);

}  // namespace dorivo
