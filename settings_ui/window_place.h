#pragma once
// Where the settings window was when the user closed it, kept in the small file window.json in
// the data folder beside settings.json (whose format is not touched by it), and where it opens
// again: there, moved and shrunk as far as needed to lie whole on a monitor's work area.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings_ui/settings_layout.h"

namespace dorivo {

inline constexpr std::string_view kWindowPlaceFileName = "window.json";

struct WindowPlace {
  Rect rect;               // screen pixels of the restored (not maximised) window
  bool maximized = false;
  bool operator==(const WindowPlace&) const = default;
};

// {"x": -1200, "y": 80, "width": 560, "height": 520, "maximized": false} and a line feed.
std::string windowPlaceText(const WindowPlace& place);
// The place of such a text; none for anything else (a hand-edited or damaged file opens the
// window where Windows puts a new one).
std::optional<WindowPlace> parseWindowPlace(std::string_view text);

// The saved rectangle moved onto the work area it overlaps most and cut to that area's size,
// never smaller than `minimum`; none when it overlaps no work area at all (a monitor that is
// gone), so that the window opens where Windows puts a new one.
std::optional<Rect> placeOnScreen(const Rect& saved, const std::vector<Rect>& workAreas, Size minimum);

// window.json in `dataFolder`: read (none when missing or unreadable) and written atomically
// through a temporary file in the same folder. saveWindowPlace gives whether it was written.
std::optional<WindowPlace> loadWindowPlace(const std::filesystem::path& dataFolder);
bool saveWindowPlace(const std::filesystem::path& dataFolder, const WindowPlace& place);

}  // namespace dorivo
