#pragma once
// The private window messages of the notification-area window and the settings window. Worker
// threads reach the UI thread only by posting these (or through UI calls, which post
// WM_APP_RUN_UI_CALLS). Plain numbers, so that portable code may name them too.
#include <cstdint>

#include "settings_ui/settings_messages.h"

namespace dorivo {

// From the loopback listener thread when its loop ended on a failure: the program ends with 1.
inline constexpr std::uint32_t WM_APP_LISTENER_FAILED = kWmApp + 1;
// The notification icon's callback; lParam is the mouse message.
inline constexpr std::uint32_t WM_APP_TRAY = kWmApp + 2;
// One per queued UI call: run the oldest one.
inline constexpr std::uint32_t WM_APP_RUN_UI_CALLS = kWmApp + 3;
// From the LAN listener thread whenever its loop ends: reap the relay session.
inline constexpr std::uint32_t WM_APP_RELAY_ENDED = kWmApp + 4;
// Posted once by start-up when the loop is about to run: tell the user what the start found
// (a repaired settings.json, skipped tools, the first start).
inline constexpr std::uint32_t WM_APP_START_NOTICES = kWmApp + 7;
// WM_APP_SETTINGS_REFRESH (kWmApp + 5) and WM_APP_SETTINGS_HOTKEY (kWmApp + 6) come from the
// settings window's own header, which cannot include this one.

}  // namespace dorivo
