#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "qr/qr_code.h"

namespace dorivo {
namespace {

// Decodes our symbols with a standard reader, zbarimg from Debian's zbar-tools, which must be
// installed: a missing reader fails the test rather than skipping it.

constexpr int kModulePixels = 4;
constexpr int kQuietZoneModules = 4;

struct CommandResult {
  int exitStatus = -1;
  std::string output;
};

CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, count);
  const int status = pclose(pipe);
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Binary PGM, black modules on white with the quiet zone around them.
void writePgm(const QrCode& code, const std::filesystem::path& path) {
  const int side = (code.size() + 2 * kQuietZoneModules) * kModulePixels;
  std::string pixels;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int row = y / kModulePixels - kQuietZoneModules;
      const int column = x / kModulePixels - kQuietZoneModules;
      const bool inside = row >= 0 && row < code.size() && column >= 0 && column < code.size();
      pixels.push_back(inside && code.dark(row, column) ? '\0' : '\xff');
    }
  }
  std::ofstream file(path, std::ios::binary);
  file << "P5\n" << side << ' ' << side << "\n255\n" << pixels;
}

// ASCII, UTF-8 Japanese and arbitrary bytes (NUL, control bytes, invalid UTF-8) mixed.
std::string payload(std::size_t length, int seed) {
  static const std::string kJapanese = "中継アドレス";
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < length; ++i) {
    switch ((i / 5 + static_cast<std::size_t>(seed)) % 3) {
      case 0:
        bytes.push_back(static_cast<char>('A' + (i * 11 + static_cast<std::size_t>(seed)) % 26));
        break;
      case 1: bytes.push_back(kJapanese[i % kJapanese.size()]); break;
      default:
        bytes.push_back(static_cast<char>((i * 97 + static_cast<std::size_t>(seed) * 31) % 256));
        break;
    }
  }
  return bytes;
}

TEST(QrDecode, StandardReaderReadsBackTheExactBytes) {
  const CommandResult version = run("zbarimg --version 2>/dev/null");
  ASSERT_EQ(version.exitStatus, 0) << "zbarimg (Debian package zbar-tools) is needed for this test";

  struct Case {
    std::size_t length;
    int version;
  };
  // Each version 1 to 10, its boundaries, and the empty text (zbarimg reports one symbol with no
  // data for it, so it is checked like the rest).
  const Case cases[] = {
      {0, 1},  {14, 1},  {15, 2},  {26, 2},  {27, 3},  {42, 3},   {50, 4},
      {80, 5}, {100, 6}, {115, 7}, {140, 8}, {170, 9}, {181, 10}, {213, 10},
  };
  const std::filesystem::path directory = std::filesystem::temp_directory_path();
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    const std::string input = payload(c.length, static_cast<int>(c.length));
    const QrCode code = encodeQr(input);
    ASSERT_EQ(code.size(), 4 * c.version + 17);

    const std::filesystem::path image = directory / ("dorivo_qr_" + std::to_string(getpid()) + "_" +
                                                     std::to_string(c.length) + ".pgm");
    writePgm(code, image);
    // -Sbinary hands the bytes back as they are, with no charset guessing and no newline.
    const CommandResult decoded =
        run("zbarimg --raw -q -Sbinary '" + image.string() + "' 2>/dev/null");
    std::filesystem::remove(image);

    EXPECT_EQ(decoded.exitStatus, 0) << "zbarimg found no symbol";
    EXPECT_EQ(decoded.output, input);
  }
}

}  // namespace
}  // namespace dorivo
