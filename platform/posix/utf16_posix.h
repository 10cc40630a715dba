#pragma once
// Strict UTF-8 <-> UTF-16 for the POSIX platform files, which sit below text/ and so can't use
// its conversions. nullopt for malformed input; nothing is ever replaced.
#include <optional>
#include <string>
#include <string_view>

namespace dorivo::platform {

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8);
std::optional<std::string> utf16ToUtf8(std::u16string_view utf16);

}  // namespace dorivo::platform
