#include <windows.h>

#include "platform/key_names.h"

namespace dorivo::platform {
namespace {

// Keys whose scan code is E0-prefixed: the navigation block, the arrows, keypad divide and
// the right-hand modifiers share their scan codes with keypad keys and differ only in that
// prefix. MapVirtualKeyW reports it in the high byte on Windows, but not every implementation
// does (Wine leaves it out), so these keys get the extended bit in any case.
bool isExtendedKey(unsigned virtualKey) {
  switch (virtualKey) {
    case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME:
    case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN:
    case VK_INSERT: case VK_DELETE: case VK_DIVIDE:
    case VK_LWIN: case VK_RWIN: case VK_APPS: case VK_RCONTROL: case VK_RMENU:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::u16string keyNameText(unsigned virtualKey) {
  UINT scanCode = ::MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC_EX);
  if (scanCode == 0) return {};
  LONG keyParameter = static_cast<LONG>((scanCode & 0xFF) << 16);
  if ((scanCode & 0xFF00) != 0 || isExtendedKey(virtualKey)) keyParameter |= 1L << 24;
  wchar_t name[64];
  int length = ::GetKeyNameTextW(keyParameter, name, 64);
  if (length <= 0) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(length));
}

}  // namespace dorivo::platform
