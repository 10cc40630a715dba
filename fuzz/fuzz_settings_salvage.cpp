// Damaged settings.json bytes through salvageSettings, the forgiving reader used after the strict
// one refused a file. It never throws; whatever it keeps would pass the strict reader on its own
// (written out and read back, the kept settings come back equal); a file the strict reader takes
// is salvaged to exactly what the strict reader gives; and the user's notice is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "config/settings_repair.h"
#include "text/text.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::optional<dorivo::Settings> strict(std::string_view bytes) {
  try {
    return dorivo::parseSettings(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  dorivo::SalvagedSettings salvaged;
  try {
    salvaged = dorivo::salvageSettings(bytes);
  } catch (...) {
    std::abort();
  }

  // A file of a later format keeps nothing; a tool named as switched back on was dropped.
  if (salvaged.newerVersion) {
    check(!salvaged.keyKept && !salvaged.portKept && !salvaged.lanPortKept);
    check(salvaged.settings == dorivo::Settings{});
  }
  check(salvaged.toolsReset.size() <= salvaged.toolsDropped);
  for (const std::string& id : salvaged.toolsReset) check(!salvaged.settings.tools.contains(id));

  // What the program starts with after a repair: the kept members, new values for the rest.
  dorivo::Settings used = salvaged.settings;
  if (!salvaged.keyKept) {
    check(used.key.empty());
    used.key = "abcdefghijklmnop";
  }
  if (!salvaged.portKept) {
    check(used.port == 0);
    used.port = 47830;
  }
  if (!salvaged.lanPortKept) check(used.lanPort == dorivo::defaultLanPort);

  // Kept members are valid by the strict rules: the exact writer's text reads back the same,
  // strictly and forgivingly.
  const std::string text = dorivo::settingsText(used);
  const std::optional<dorivo::Settings> again = strict(text);
  check(again.has_value() && *again == used);
  const dorivo::SalvagedSettings twice = dorivo::salvageSettings(text);
  check(twice.complete && twice.keyKept && twice.portKept && twice.lanPortKept);
  check(twice.toolsDropped == 0 && twice.keysDropped == 0 && twice.settings == used);

  // A file the strict reader takes loses nothing to the forgiving one.
  if (const std::optional<dorivo::Settings> whole = strict(bytes)) {
    check(salvaged.complete && salvaged.keyKept && salvaged.portKept && salvaged.lanPortKept);
    check(salvaged.toolsDropped == 0 && salvaged.keysDropped == 0);
    check(salvaged.settings == *whole);
  }

  const std::string notice =
      dorivo::repairNoticeText(salvaged, used, std::filesystem::path("settings.broken-x.json"));
  try {
    dorivo::toWide(notice);
  } catch (const std::exception&) {
    std::abort();
  }
  return 0;
}
