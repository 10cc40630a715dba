#pragma once
// The keyboard layout's name for a virtual-key code, as the hotkey labels show it for keys
// without a fixed text. Empty when the key has no scan code or the system has no name for it.
// The POSIX build answers from a fixed table of US English names with the same contract.
#include <string>

namespace dorivo::platform {

std::u16string keyNameText(unsigned virtualKey);

}  // namespace dorivo::platform
