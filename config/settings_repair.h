#pragma once
// Salvage of a settings.json that the strict reader refused: a forgiving read of the damaged text
// and the sentence that tells the user what was kept and what was made new.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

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
  std::size_t keysDropped = 0;   // hotkey bindings that could not be read
  bool complete = false;         // the text was read to its end (not cut off, not garbled)
};

// Reads what it can of damaged settings text: comments, trailing or doubled commas, a missing
// closing brace or bracket at the end, a repeated member (the last one wins), bytes that are
// not UTF-8 outside the members that are kept. Reading stops at the first thing it can't make
// sense of; members read before that still count. Never throws.
SalvagedSettings salvageSettings(std::string_view bytes);

// The message for the user after a repair, in Japanese: what was kept, what was made new, what
// to do about it, and where the damaged file lies. `settings` is what the program now uses.
std::string repairNoticeText(const SalvagedSettings& salvaged, const Settings& settings,
                             const std::filesystem::path& backup);

}  // namespace dorivo
