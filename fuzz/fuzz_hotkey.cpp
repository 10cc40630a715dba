// Hotkey objects through readHotKey, against a plain reference written from the rules: an object
// with exactly the members ctrl, alt, shift, win (booleans) and vk (an unsigned number), each
// once, at least one modifier true, and a key isValidVirtualKey allows. An accepted hotkey
// written back with hotKeyJson reads back equal, and its label names its modifiers in order
// before a key part. Before the first input, every valid hotkey's label is checked to be
// distinct: two keys shown alike could not be told apart in the settings.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/hotkey.h"
#include "text/json.h"
#include "text/text.h"

namespace {

using dorivo::HotKey;
using dorivo::JsonError;
using dorivo::JsonReader;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::uint32_t kModifiers[] = {dorivo::modControl, dorivo::modAlt, dorivo::modShift,
                                        dorivo::modWin};
constexpr std::string_view kShown[] = {"Ctrl+", "Alt+", "Shift+", "Win+"};

std::optional<HotKey> read(const std::u16string& text) {
  try {
    JsonReader reader(text);
    const HotKey hotKey = dorivo::readHotKey(reader);
    reader.expectEnd();
    return hotKey;
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::optional<HotKey> reference(const std::u16string& text) {
  const std::map<std::u16string, std::uint32_t> bits = {
      {u"ctrl", dorivo::modControl}, {u"alt", dorivo::modAlt}, {u"shift", dorivo::modShift},
      {u"win", dorivo::modWin}};
  try {
    JsonReader reader(text);
    HotKey hotKey;
    std::map<std::u16string, int> seen;
    reader.readObject([&](const std::u16string& name) {
      if (++seen[name] > 1) throw JsonError();
      if (name == u"vk") {
        hotKey.vk = reader.readUnsigned();
      } else if (bits.count(name) != 0) {
        if (reader.readBool()) hotKey.mods |= bits.at(name);
      } else {
        throw JsonError();
      }
    });
    reader.expectEnd();
    if (seen.size() != 5 || hotKey.mods == 0) return std::nullopt;
    const std::uint32_t vk = hotKey.vk;
    if (vk < 8 || vk > 254 || vk == 16 || vk == 17 || vk == 18 || vk == 91 || vk == 92 ||
        vk == 229 || vk == 231 || (vk >= 160 && vk <= 165)) {
      return std::nullopt;
    }
    return hotKey;
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

void checkLabel(const HotKey& hotKey) {
  const std::string label = dorivo::hotKeyLabel(hotKey);
  std::string_view rest = label;
  for (std::size_t i = 0; i < 4; ++i) {
    if (hotKey.mods & kModifiers[i]) {
      check(rest.starts_with(kShown[i]));
      rest.remove_prefix(kShown[i].size());
    }
  }
  check(!rest.empty());
  for (unsigned char c : rest) check(c >= 0x20 && c != 0x7F);
  try {
    dorivo::toWide(label);
  } catch (const std::runtime_error&) {
    std::abort();
  }
}

bool labelsAreDistinct() {
  std::map<std::string, HotKey> shown;
  for (std::uint32_t mods = 1; mods < 16; ++mods) {
    for (std::uint32_t vk = 0; vk < 256; ++vk) {
      if (!dorivo::isValidVirtualKey(vk)) continue;
      const HotKey hotKey{mods, vk};
      checkLabel(hotKey);
      if (!shown.emplace(dorivo::hotKeyLabel(hotKey), hotKey).second) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool distinct = labelsAreDistinct();
  check(distinct);
  std::u16string text;
  try {
    text = dorivo::toWide(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
    return 0;
  }
  const std::optional<HotKey> hotKey = read(text);
  check(hotKey == reference(text));
  if (!hotKey) return 0;
  check(dorivo::isValidVirtualKey(hotKey->vk));
  check(hotKey->mods != 0 && (hotKey->mods & ~0xFu) == 0);
  check(read(dorivo::toWide(dorivo::hotKeyJson(*hotKey))) == hotKey);
  checkLabel(*hotKey);
  return 0;
}
