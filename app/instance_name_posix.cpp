#include <locale>
#include <system_error>

#include "app/instance_name.h"

namespace dorivo {

std::u16string machineFullPath(std::u16string_view path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) return std::u16string(path);
  return absolute.lexically_normal().u16string();
}

// Code unit by code unit, like the Windows mapping; surrogates stay as they are.
std::u16string lowerInvariant(std::u16string_view text) {
  std::u16string result(text);
  std::locale locale = std::locale::classic();
  try {
    locale = std::locale("C.UTF-8");
  } catch (const std::runtime_error&) {
    // Without the UTF-8 locale only ASCII letters are lowered.
  }
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  for (char16_t& unit : result) {
    if (unit >= 0xd800 && unit <= 0xdfff) continue;
    wchar_t lowered = ctype.tolower(static_cast<wchar_t>(unit));
    if (static_cast<std::uint32_t>(lowered) <= 0xffff && !(lowered >= 0xd800 && lowered <= 0xdfff)) {
      unit = static_cast<char16_t>(lowered);
    }
  }
  return result;
}

}  // namespace dorivo
