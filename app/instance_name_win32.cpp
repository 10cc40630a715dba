#include <windows.h>

#include "app/instance_name.h"

namespace dorivo {

std::u16string machineFullPath(std::u16string_view path) {
  std::wstring input(path.begin(), path.end());
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD length = ::GetFullPathNameW(input.c_str(), static_cast<DWORD>(buffer.size()),
                                      buffer.data(), nullptr);
    if (length == 0) return std::u16string(path);
    if (length < buffer.size()) {
      buffer.resize(length);
      return windowsLexicalNormal(std::u16string(buffer.begin(), buffer.end()));
    }
    buffer.assign(length, L'\0');  // too small: length is the size needed, with the NUL
  }
  return std::u16string(path);
}

std::u16string lowerInvariant(std::u16string_view text) {
  if (text.empty()) return {};
  const wchar_t* source = reinterpret_cast<const wchar_t*>(text.data());
  int size = static_cast<int>(text.size());
  std::wstring lowered(text.size(), L'\0');
  int written = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, source, size,
                                lowered.data(), size, nullptr, nullptr, 0);
  if (written != size) return std::u16string(text);
  return std::u16string(lowered.begin(), lowered.end());
}

}  // namespace dorivo
