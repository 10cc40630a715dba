/*
 * Saves and restores a window's position, size and maximized flag as a small JSON object in a data
 * folder, and fits a restored rectangle onto a screen work area. Saving formats the text with
 * windowPlaceText and writes it to a uniquely named temporary file before replacing the real file.
 * Loading reads that file and hands its bytes to parseWindowPlace, which turns every failure into
 * an empty result. placeOnScreen then picks the work area the saved rectangle overlaps most and
 * clamps the rectangle into it.
 */
#include "settings_ui/window_place.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "platform/files.h"
#include "platform/system.h"
#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

// Computes in 64 bits so that edges like x + width near INT_MAX, and the product of the two sides,
// cannot overflow; disjoint or merely touching rectangles give 0.
std::int64_t overlapArea(const Rect& a, const Rect& b) {
  const std::int64_t width = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width) -
                             std::max(a.x, b.x);
  const std::int64_t height = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height) -
                              std::max(a.y, b.y);
  return width > 0 && height > 0 ? width * height : 0;
}

// Accepts an optional leading minus, then rejects magnitudes above INT_MAX by throwing, so INT_MIN
// itself cannot be read.
int readInt(JsonReader& reader) {
  const bool negative = reader.accept(u'-');
  const std::uint32_t magnitude = reader.readUnsigned();
  if (magnitude > static_cast<std::uint32_t>(INT_MAX)) throw JsonError();
  const int value = static_cast<int>(magnitude);
  return negative ? -value : value;
}

}  // namespace

// Produces a single-line object with the same five keys that parseWindowPlace requires.
std::string windowPlaceText(const WindowPlace& place) {
  return "{\"x\": " + std::to_string(place.rect.x) + ", \"y\": " + std::to_string(place.rect.y) +
         ", \"width\": " + std::to_string(place.rect.width) + ", \"height\": " +
         std::to_string(place.rect.height) + ", \"maximized\": " + (place.maximized ? "true" : "false") + "}\n";
}

std::optional<WindowPlace> parseWindowPlace(std::string_view text) {
  try {
    const std::u16string wideText = toWide(text);
    JsonReader reader(wideText);
    WindowPlace place;
    int seen = 0;
    // The callback runs once per key and must consume that key's value; an unknown key throws,
    // which rejects the whole text.
    reader.readObject([&](const std::u16string& key) {
      if (key == u"x") {
        place.rect.x = readInt(reader);
      } else if (key == u"y") {
        place.rect.y = readInt(reader);
      } else if (key == u"width") {
        place.rect.width = readInt(reader);
      } else if (key == u"height") {
        place.rect.height = readInt(reader);
      } else if (key == u"maximized") {
        place.maximized = reader.readBool();
      } else {
        throw JsonError();
      }
      ++seen;
    });
    reader.expectEnd();
    // seen counts accepted keys, so the object must hold exactly five entries, and a zero or
    // negative size is refused.
    if (seen != 5 || place.rect.width <= 0 || place.rect.height <= 0) return std::nullopt;
    return place;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Rect> placeOnScreen(const Rect& saved, const std::vector<Rect>& workAreas, Size minimum) {
  const Rect* best = nullptr;
  std::int64_t bestArea = 0;
  // Only a strictly larger overlap replaces the current choice, so ties keep the earlier area and
  // no overlap at all yields nullopt.
  for (const Rect& area : workAreas) {
    const std::int64_t shared = overlapArea(saved, area);
    if (shared > bestArea) {
      bestArea = shared;
      best = &area;
    }
  }
  if (best == nullptr) return std::nullopt;
  Rect placed = saved;
  placed.width = std::max(std::min(saved.width, best->width), minimum.width);
  placed.height = std::max(std::min(saved.height, best->height), minimum.height);
  // The title bar first: when the area is smaller than the minimum, the top-left stays on it.
  placed.x = std::max(std::min(saved.x, best->x + best->width - placed.width), best->x);
  placed.y = std::max(std::min(saved.y, best->y + best->height - placed.height), best->y);
  return placed;
}

std::optional<WindowPlace> loadWindowPlace(const std::filesystem::path& dataFolder) {
  try {
    const TextFile file = readTextFile(dataFolder / std::string(kWindowPlaceFileName), true);
    // A missing file is not an error, just no saved place.
    if (!file.exists) return std::nullopt;
    return parseWindowPlace(file.bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool saveWindowPlace(const std::filesystem::path& dataFolder, const WindowPlace& place) {
  const std::string text = windowPlaceText(place);
  // Process id plus tick count keeps concurrent writers from sharing a temporary name, and
  // createNew does not reuse an existing file.
  const std::filesystem::path temporary =
      dataFolder / ("window.tmp-" + std::to_string(platform::processId()) + "-" + std::to_string(platform::tickMs()));
  platform::SystemError error;
  platform::File file = platform::File::createNew(temporary, error);
  if (!file.isOpen()) return false;
  const bool written = file.writeAll(text.data(), text.size()) && file.flush();
  file.close();
  if (written && !platform::replaceFile(temporary, dataFolder / std::string(kWindowPlaceFileName))) return true;
  platform::removeFile(temporary);
  return false;
}

}  // namespace dorivo
