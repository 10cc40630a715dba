#include <windows.h>

#include "platform/key_names.h"

namespace dorivo::platform {

std::u16string keyNameText(unsigned virtualKey) {
  // The _EX mapping puts the E0/E1 prefix in the high byte, which is how the navigation keys,
  // the arrows and the keypad's divide key differ from their numeric-keypad twins.
  UINT scanCode = ::MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC_EX);
  if (scanCode == 0) return {};
  LONG keyParameter = static_cast<LONG>((scanCode & 0xFF) << 16);
  if ((scanCode & 0xFF00) != 0) keyParameter |= 1L << 24;
  wchar_t name[64];
  int length = ::GetKeyNameTextW(keyParameter, name, 64);
  if (length <= 0) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(length));
}

}  // namespace dorivo::platform
