#include "platform/system.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/temp_folder.h"

namespace dorivo::platform {
namespace {

TEST(SystemTest, SecureRandomFillsTheWholeBuffer) {
  // Two draws of 64 bytes agree, or a tail stays zero, with chance 2^-512 if the source works.
  std::array<unsigned char, 64> first{}, second{};
  ASSERT_TRUE(secureRandom(first.data(), first.size()));
  ASSERT_TRUE(secureRandom(second.data(), second.size()));
  EXPECT_NE(first, second);
  std::array<unsigned char, 16> zeros{};
  EXPECT_FALSE(std::equal(zeros.begin(), zeros.end(), first.end() - 16));
  EXPECT_TRUE(secureRandom(nullptr, 0));
}

TEST(SystemTest, TickNeverGoesBack) {
  std::uint64_t previous = tickMs();
  EXPECT_GT(previous, 0u);
  for (int i = 0; i < 100000; ++i) {
    std::uint64_t now = tickMs();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(SystemTest, UtcNowMatchesTheStandardClock) {
  using namespace std::chrono;
  UtcTime now = utcNow();
  ASSERT_TRUE(now.month >= 1 && now.month <= 12);
  ASSERT_TRUE(now.day >= 1 && now.day <= 31);
  ASSERT_TRUE(now.hour < 24 && now.minute < 60 && now.second < 61 && now.millisecond < 1000);
  sys_days date = year{static_cast<int>(now.year)} / month{now.month} / day{now.day};
  auto stamp = date + hours{now.hour} + minutes{now.minute} + seconds{now.second} +
               milliseconds{now.millisecond};
  auto difference = system_clock::now() - stamp;
  EXPECT_LT(std::chrono::abs(duration_cast<seconds>(difference)).count(), 60)
      << "local time instead of UTC would be hours off";
}

TEST(SystemTest, ProcessIdentity) {
  EXPECT_NE(processId(), 0u);
  std::optional<std::filesystem::path> exe = executablePath();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute()) << exe->string();
  EXPECT_EQ(exe->stem(), "dorivo_base_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
}

TEST(SystemTest, EnvironmentVariablesRoundTripInUtf16) {
  const std::u16string name = u"DORIVO_TEST_VARIABLE_" + [] {
    std::string hex = test::randomHex();
    return std::u16string(hex.begin(), hex.end());
  }();
  EXPECT_EQ(environmentVariable(name), std::nullopt);

  const std::u16string value = u"C:\\ユーザー\\データ \U0001F600";
  ASSERT_TRUE(setEnvironmentVariable(name, value));
  EXPECT_EQ(environmentVariable(name), value);

  ASSERT_TRUE(setEnvironmentVariable(name, std::nullopt));
  EXPECT_EQ(environmentVariable(name), std::nullopt);
}

}  // namespace
}  // namespace dorivo::platform
