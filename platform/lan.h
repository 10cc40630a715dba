#pragma once
// The PC's address on the home network, which the iPad relay listens on. Addresses are IPv4 in
// host byte order throughout (192.168.0.1 is 0xC0A80001); 0 stands for "none".
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dorivo::platform {

// True for 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16, and with allowLoopback also for
// 127.0.0.0/8.
bool isPrivateV4(std::uint32_t address, bool allowLoopback);

// One network adapter as the system reports it.
struct LanAdapter {
  bool up = false;
  bool hasGateway = false;  // an IPv4 default gateway other than 0.0.0.0
  std::uint32_t ifIndex = 0;
  std::vector<std::uint32_t> addresses;  // its usable IPv4 addresses (not tentative or duplicate)
};

// Chooses among adapters in list order. Adapters that are down or have no gateway are skipped;
// on the others only private, non-loopback addresses count. The first such address of the
// adapter whose ifIndex is bestIfIndex (the one the system would route the internet through)
// wins; otherwise the first one found. bestIfIndex 0 means the system named none. 0 when none.
std::uint32_t chooseLanAddress(std::span<const LanAdapter> adapters, std::uint32_t bestIfIndex);

// The system's adapters run through chooseLanAddress. Asks the system each time (adapters come
// and go); sends nothing. 0 when there is no home network.
std::uint32_t findLanAddress();

// The dotted text of `address` (host byte order), e.g. "192.168.0.1".
std::string formatIpv4(std::uint32_t address);

}  // namespace dorivo::platform
