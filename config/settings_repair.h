#pragma once
// Salvage of a settings.json that the strict reader refused: a forgiving read of the damaged text
// and the sentence that tells the user what was kept and what was made new.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace dorivo {

// What a damaged file still held. Every member is judged on its own, by the same rules as the
// strict reader; what fails keeps the value of a fresh Settings (empty key, port 0, the default
// LAN port, no entries).
struct SalvagedSettings {
  Settings settings;
  bool keyKept = false;
  bool portKept = false;
  bool lanPortKept = false;
  bool toolsKept = false;        // "tools" was an object
  std::size_t toolsDropped = 0;  // its entries that could not be read
  // The tool ids among them, in file order: their flags are back to on. The other dropped
  // entries had names that are no tool id, so they switched nothing.
  std::vector<std::string> toolsReset;
  std::size_t keysDropped = 0;   // hotkey bindings that could not be read
  bool complete = false;         // the text was read to its end (not cut off, not garbled)
  // "version" names a later format than this program writes: its members may mean something
  // else there, so nothing at all is kept.
  bool newerVersion = false;
};

// Reads what it can of damaged settings text: comments, trailing or doubled commas, a missing
// closing brace or bracket at the end, a repeated member (the last one wins), bytes that are
// not UTF-8 outside the members that are kept, a top-level member that a lost closing brace left
// inside "tools" or "keys". A number, word or string is kept only when its whole token is: one
// that runs on into other characters ("4783O") is passed over whole and not kept. Reading stops at the first thing it can't
// make sense of; members read before that still count. Never throws. Linear in the text's size.
SalvagedSettings salvageSettings(std::string_view bytes);

// The message for the user after a repair, in Japanese: what was kept, what was made new, what
// to do about it, and where the damaged file lies. `settings` is what the program now uses.
std::string repairNoticeText(const SalvagedSettings& salvaged, const Settings& settings,
                             const std::filesystem::path& backup);

}  // namespace dorivo
