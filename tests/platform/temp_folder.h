#pragma once
// A fresh, empty folder under the system's temporary folder, removed with everything in it when
// the owner goes away.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/system.h"

namespace dorivo::test {

// Sixteen lowercase hex digits from the secure generator: names that no other run will pick.
inline std::string randomHex() {
  std::uint64_t bits = 0;
  platform::secureRandom(&bits, sizeof(bits));
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 16; ++i, bits >>= 4) text.push_back(digits[bits & 0xF]);
  return text;
}

class TempFolder {
 public:
  TempFolder()
      : path_(std::filesystem::temp_directory_path() / ("dorivo-test-" + randomHex())) {
    std::filesystem::create_directories(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace dorivo::test
