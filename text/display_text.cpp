/*
 * Tries toWide; when it throws, maps each byte through unsigned char, so 0xE9 becomes U+00E9
 * rather than a sign-extended unit.
 */
#include "text/display_text.h"

#include <stdexcept>

#include "text/text.h"

namespace dorivo {

std::u16string displayText(std::string_view text) {
  try {
    return toWide(text);
  } catch (const std::runtime_error&) {
    std::u16string bytes;
    bytes.reserve(text.size());
    for (char c : text) bytes.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return bytes;
  }
}

}  // namespace dorivo
