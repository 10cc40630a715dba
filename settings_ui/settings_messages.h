#pragma once
// The two private messages the notification-area window sends to the settings window. They live
// here, below app/, so that the settings window can name them; app/window_messages.h lists them
// with the others.
#include <cstdint>

namespace dorivo {

inline constexpr std::uint32_t kWmApp = 0x8000;  // WM_APP

// Sent to the settings window: re-read everything it shows.
inline constexpr std::uint32_t WM_APP_SETTINGS_REFRESH = kWmApp + 5;
// Sent to the settings window with a WM_HOTKEY's lParam; non-zero when its key box took the keys.
inline constexpr std::uint32_t WM_APP_SETTINGS_HOTKEY = kWmApp + 6;

}  // namespace dorivo
