#pragma once
// Strict UTF-8 <-> UTF-16 conversion and the reader of small configuration files.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dorivo {

// UTF-8 to UTF-16. Throws std::runtime_error "UTF-8 の文字が不正です" for malformed, truncated,
// overlong, surrogate or above-U+10FFFF sequences. Never substitutes characters.
std::u16string toWide(const char* data, std::size_t size);
inline std::u16string toWide(std::string_view text) { return toWide(text.data(), text.size()); }

// UTF-16 to UTF-8. Throws JsonError when the text holds an unpaired surrogate.
std::string toUtf8(const char16_t* data, std::size_t size);
inline std::string toUtf8(std::u16string_view text) { return toUtf8(text.data(), text.size()); }

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hexValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
  return -1;
}

struct TextFile {
  std::string bytes;  // without a leading UTF-8 byte order mark
  bool exists = false;
};

// The file could not be opened or read: it may be held by another program, or be a folder, or
// the disk failed. Unlike a file that was read and is too large, retrying may help.
class FileAccessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a file of at most 1 MiB. With missingAllowed, a missing file (but not a missing folder)
// gives an empty text with exists false. Throws FileAccessError "設定ファイルを開けません" or
// "設定ファイルを読めません" when opening or reading fails, and std::runtime_error
// "設定ファイルを読めません" when the file is larger than 1 MiB.
TextFile readTextFile(const std::filesystem::path& path, bool missingAllowed);

}  // namespace dorivo
