#pragma once
// Portable pieces of the headless program (no tray, window or hotkeys): where its data folder
// lives by default, and the lines it prints about the running server.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorivo {

struct Hub;
struct State;

using EnvironmentLookup = std::function<std::optional<std::u16string>(std::u16string_view name)>;

// The folder in which the data folder "Dorivo" is made when --data-dir is not given: APPDATA
// when set (as on Windows), else XDG_CONFIG_HOME, else HOME + "/.config". Empty values count as
// unset; nullopt when none is usable.
std::optional<std::u16string> headlessDataRoot(const EnvironmentLookup& environment);

// One line for the server, then one per enabled tool: its id, its dock page's address and the
// OBS dock address.
std::vector<std::string> addressLines(const Hub& hub, const State& state);

}  // namespace dorivo
