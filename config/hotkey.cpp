#include "config/hotkey.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "platform/key_names.h"
#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

struct ModifierName {
  std::uint32_t bit;
  std::u16string_view json;  // as read
  std::string_view jsonName;  // as written
  std::string_view display;
};

// The order in which modifiers are written and shown.
constexpr std::array<ModifierName, 4> kModifierNames{{
    {modControl, u"ctrl", "ctrl", "Ctrl"},
    {modAlt, u"alt", "alt", "Alt"},
    {modShift, u"shift", "shift", "Shift"},
    {modWin, u"win", "win", "Win"},
}};

// Text and a decimal number, appended rather than concatenated from a literal, which GCC 12
// at -O3 misreads as an overlapping copy (-Wrestrict).
std::string numbered(std::string_view text, std::uint32_t number) {
  std::string result(text);
  result += std::to_string(number);
  return result;
}

std::string keyPart(std::uint32_t vk) {
  if ((vk >= 0x41 && vk <= 0x5A) || (vk >= 0x30 && vk <= 0x39)) {
    return std::string(1, static_cast<char>(vk));
  }
  if (vk >= 0x70 && vk <= 0x87) return numbered("F", vk - 0x6F);
  if (vk >= 0x60 && vk <= 0x69) return numbered("Num ", vk - 0x60);
  // The layout names the Clear key (the keypad's 5 with Num Lock off) after its key cap,
  // "Num 5", which would show two different bindings alike.
  if (vk == 0x0C) return "Clear";
  // Other keys are named by the keyboard layout; a name that can't be shown falls through to
  // the number, which every key has.
  const std::u16string name = platform::keyNameText(vk);
  if (!name.empty()) {
    try {
      return toUtf8(name);
    } catch (const std::runtime_error&) {
    }
  }
  return numbered("VK ", vk);
}

}  // namespace

std::string hotKeyJson(const HotKey& hotKey) {
  std::string out = "{";
  for (const ModifierName& modifier : kModifierNames) {
    out += jsonQuote(modifier.jsonName);
    out += (hotKey.mods & modifier.bit) ? ":true," : ":false,";
  }
  out += numbered("\"vk\":", hotKey.vk);
  out += '}';
  return out;
}

HotKey readHotKey(JsonReader& reader) {
  HotKey hotKey;
  int members = 0;
  reader.readObject([&](const std::u16string& name) {
    ++members;
    if (name == u"vk") {
      hotKey.vk = reader.readUnsigned();
      return;
    }
    for (const ModifierName& modifier : kModifierNames) {
      if (name == modifier.json) {
        if (reader.readBool()) hotKey.mods |= modifier.bit;
        return;
      }
    }
    throw JsonError();
  });
  if (members != 5 || hotKey.mods == 0 || !isValidVirtualKey(hotKey.vk)) throw JsonError();
  return hotKey;
}

std::string hotKeyLabel(const HotKey& hotKey) {
  std::string label;
  for (const ModifierName& modifier : kModifierNames) {
    if (hotKey.mods & modifier.bit) {
      label += modifier.display;
      label += '+';
    }
  }
  return label + keyPart(hotKey.vk);
}

bool isValidVirtualKey(std::uint32_t vk) {
  if (vk < 8 || vk > 254) return false;
  switch (vk) {
    case 16: case 17: case 18:  // generic Shift, Control, Alt
    case 91: case 92:           // Windows keys
    case 229:                   // IME process key
    case 231:                   // packet key
      return false;
    default:
      return !(vk >= 160 && vk <= 165);  // left and right Shift, Control, Alt
  }
}

bool isUsableHotKey(const HotKey& hotKey) {
  constexpr std::uint32_t allModifiers = modAlt | modControl | modShift | modWin;
  return (hotKey.mods & (modAlt | modControl)) != 0 && (hotKey.mods & ~allModifiers) == 0 &&
         isValidVirtualKey(hotKey.vk);
}

}  // namespace dorivo
