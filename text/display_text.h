#pragma once
// Text for a message box or a console: UTF-8 as it should be, and anything else still shown.
#include <string>
#include <string_view>

namespace dorivo {

// UTF-8 to UTF-16 where the bytes are valid UTF-8; otherwise each byte becomes the character
// of the same number (as in Latin-1). A message from a library or the system may not be UTF-8,
// and a box or line that shows it oddly still tells more than one that shows nothing.
std::u16string displayText(std::string_view text);

}  // namespace dorivo
