/*
 * Tests the IPv4 helpers, which all take addresses as 32-bit integers whose first octet is the top
 * byte. isPrivateV4 is checked at the edges of each private range. chooseLanAddress is checked
 * against hand-built adapter lists, and formatIpv4 against dotted text. Only the last test depends
 * on the machine: it checks what findLanAddress reports for the live network.
 */
#include "platform/lan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"

namespace dorivo::platform {
namespace {

// Builds an address from four octets, first octet in the top byte, so ip(192, 168, 1, 20) is
// 0xC0A80114.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

TEST(Lan, PrivateRangesEndExactlyAtTheirEdges) {
  struct Case {
    std::uint32_t address;
    bool loopbackAllowed;
    bool expected;
  };
  const Case cases[] = {
      {ip(9, 255, 255, 255), false, false},
      {ip(10, 0, 0, 0), false, true},
      {ip(10, 255, 255, 255), false, true},
      {ip(11, 0, 0, 0), false, false},
      {ip(172, 15, 255, 255), false, false},
      {ip(172, 16, 0, 0), false, true},
      {ip(172, 31, 255, 255), false, true},
      {ip(172, 32, 0, 0), false, false},
      {ip(192, 167, 255, 255), false, false},
      {ip(192, 168, 0, 0), false, true},
      {ip(192, 168, 255, 255), false, true},
      {ip(192, 169, 0, 0), false, false},
      {ip(127, 0, 0, 1), false, false},
      {ip(127, 0, 0, 1), true, true},
      {ip(127, 255, 255, 255), true, true},
      {ip(128, 0, 0, 0), true, false},
      {ip(126, 255, 255, 255), true, false},
      {0, false, false},
      {0, true, false},
      {ip(255, 255, 255, 255), true, false},
      // The same octets in network byte order must not pass.
      {ip(1, 0, 168, 192), false, false},
      {ip(1, 0, 0, 10), false, false},
  };
  for (const Case& c : cases) {
    // The text only labels the trace, so a failing row shows its dotted address.
    const std::string text = formatIpv4(c.address);
    SCOPED_TRACE(text + (c.loopbackAllowed ? " with loopback" : ""));
    EXPECT_EQ(isPrivateV4(c.address, c.loopbackAllowed), c.expected);
  }
}

TEST(Lan, ChoosesAPrivateAddressBehindAGatewayPreferringTheBestInterface) {
  const LanAdapter wired{.up = true, .hasGateway = true, .ifIndex = 4, .addresses = {ip(192, 168, 1, 20)}};
  const LanAdapter wifi{.up = true, .hasGateway = true, .ifIndex = 9,
                        .addresses = {ip(203, 0, 113, 5), ip(10, 0, 0, 7), ip(10, 0, 0, 8)}};
  const LanAdapter noGateway{.up = true, .hasGateway = false, .ifIndex = 2, .addresses = {ip(10, 99, 0, 1)}};
  const LanAdapter down{.up = false, .hasGateway = true, .ifIndex = 3, .addresses = {ip(192, 168, 5, 1)}};
  const LanAdapter publicOnly{.up = true, .hasGateway = true, .ifIndex = 5, .addresses = {ip(203, 0, 113, 9)}};
  const LanAdapter loopback{.up = true, .hasGateway = true, .ifIndex = 1, .addresses = {ip(127, 0, 0, 1)}};
  const LanAdapter empty{.up = true, .hasGateway = true, .ifIndex = 6, .addresses = {}};
  struct Case {
    const char* name;
    std::vector<LanAdapter> adapters;
    std::uint32_t best;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"nothing", {}, 0, 0},
      {"first found", {wired, wifi}, 0, ip(192, 168, 1, 20)},
      {"best interface over an earlier adapter", {wired, wifi}, 9, ip(10, 0, 0, 7)},
      {"best interface named but unusable", {wired, noGateway}, 2, ip(192, 168, 1, 20)},
      {"best interface not listed", {wired, wifi}, 42, ip(192, 168, 1, 20)},
      {"no gateway skipped", {noGateway, wired}, 0, ip(192, 168, 1, 20)},
      {"down skipped", {down, wifi}, 3, ip(10, 0, 0, 7)},
      {"public address skipped", {publicOnly, wifi}, 5, ip(10, 0, 0, 7)},
      {"loopback skipped", {loopback, wired}, 1, ip(192, 168, 1, 20)},
      {"adapter without addresses", {empty, wired}, 6, ip(192, 168, 1, 20)},
      {"only unusable adapters", {noGateway, down, publicOnly, loopback, empty}, 0, 0},
      // An adapter the system failed to index still counts, but never as the best one.
      {"index 0 is no best", {wired, LanAdapter{.up = true, .hasGateway = true, .ifIndex = 0,
                                                .addresses = {ip(172, 16, 0, 1)}}},
       0, ip(192, 168, 1, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseLanAddress(c.adapters, c.best), c.expected);
  }
}

TEST(Lan, FormatsInDottedOrder) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {ip(192, 168, 77, 1), "192.168.77.1"},
      {ip(10, 0, 0, 255), "10.0.0.255"},
      {0, "0.0.0.0"},
      {0xFFFFFFFF, "255.255.255.255"},
  };
  for (const auto& [address, expected] : cases) {
    EXPECT_EQ(formatIpv4(address), expected);
  }
}

TEST(Lan, FindsAUsableAddressOrNone) {
  const std::uint32_t address = findLanAddress();
  const std::string text = formatIpv4(address);
  // The live network varies, so only the kind of result is checked: 0 or a private address, with
  // loopback refused.
  EXPECT_TRUE(address == 0 || isPrivateV4(address, false)) << text;
  // Set where the network is known, e.g. inside a network namespace a test built.
  const std::optional<std::u16string> expected = environmentVariable(u"DORIVO_EXPECT_LAN_ADDRESS");
  if (!expected) return;
  // The dotted text is widened one char at a time to compare with the UTF-16 variable; digits and
  // dots survive that unchanged.
  EXPECT_EQ(std::u16string(text.begin(), text.end()), *expected);
}

}  // namespace
}  // namespace dorivo::platform
