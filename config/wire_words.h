#pragma once
// The words Dorivo and its pages share on the wire: the reserved paths every tool origin keeps
// for Dorivo, the names of the events the streams carry, and the pairing cookie's name.
// The pages' own list is WIRE at the top of dist-files/lib/v1/dorivo.js; a test
// (tests/config/wire_words_test.cpp) holds the two lists equal, so change both together.
#include <string_view>
#include <utility>

namespace dorivo::wire {

// Paths under this prefix belong to Dorivo on every tool origin; a tool's files can't use them.
inline constexpr std::string_view kReservedPrefix = "/__vaskel/";

inline constexpr std::string_view kAlivePath = "/__vaskel/alive";      // the start page's probe
inline constexpr std::string_view kEventsPath = "/__vaskel/events";    // a tool page's stream
inline constexpr std::string_view kChannelPath = "/__vaskel/channel";  // to the tool's other pages
inline constexpr std::string_view kRelayPath = "/__vaskel/relay";      // between dock and iPad
inline constexpr std::string_view kPairPath = "/__vaskel/pair";        // the pass code
inline constexpr std::string_view kLibraryPrefix = "/__vaskel/lib/";   // the page library
inline constexpr std::string_view kStartPath = "/__vaskel/start";      // the start page's address
inline constexpr std::string_view kStorePrefix = "/__vaskel/store/";   // what a tool's pages keep

inline constexpr std::string_view kActionEvent = "action";    // a hotkey was pressed
inline constexpr std::string_view kChannelEvent = "channel";  // from another page of the tool
inline constexpr std::string_view kRelayEvent = "relay";      // from the iPad, to the PC pages
inline constexpr std::string_view kMessageEvent = "msg";      // from the PC pages, to the iPad
inline constexpr std::string_view kIpadEvent = "ipad";        // the iPad came or went
inline constexpr std::string_view kDockEvent = "dock";        // a dock page came or went

inline constexpr std::string_view kPairCookie = "vl_pair";

// Every word above by the name the pages' list gives it.
inline constexpr std::pair<std::string_view, std::string_view> kAllWords[] = {
    {"reservedPrefix", kReservedPrefix},
    {"alivePath", kAlivePath},
    {"eventsPath", kEventsPath},
    {"channelPath", kChannelPath},
    {"relayPath", kRelayPath},
    {"pairPath", kPairPath},
    {"libraryPrefix", kLibraryPrefix},
    {"startPath", kStartPath},
    {"storePrefix", kStorePrefix},
    {"actionEvent", kActionEvent},
    {"channelEvent", kChannelEvent},
    {"relayEvent", kRelayEvent},
    {"messageEvent", kMessageEvent},
    {"ipadEvent", kIpadEvent},
    {"dockEvent", kDockEvent},
    {"pairCookie", kPairCookie},
};

// Whether `line` is exactly "event: <name>\n"; lets the fixed event lines prove at compile time
// that they carry the shared name.
constexpr bool isEventLine(std::string_view line, std::string_view name) {
  constexpr std::string_view prefix = "event: ";
  return line.size() == prefix.size() + name.size() + 1 && line.starts_with(prefix) &&
         line.substr(prefix.size(), name.size()) == name && line.back() == '\n';
}

}  // namespace dorivo::wire
