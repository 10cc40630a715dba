#include "platform/lan.h"

namespace dorivo::platform {
namespace {

bool inNetwork(std::uint32_t address, std::uint32_t network, int prefixLength) {
  const std::uint32_t mask = ~std::uint32_t{0} << (32 - prefixLength);
  return (address & mask) == network;
}

}  // namespace

std::string formatIpv4(std::uint32_t address) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text.push_back('.');
    text += std::to_string((address >> shift) & 0xFF);
  }
  return text;
}

bool isPrivateV4(std::uint32_t address, bool allowLoopback) {
  return inNetwork(address, 0x0A000000, 8) ||   // 10.0.0.0/8
         inNetwork(address, 0xAC100000, 12) ||  // 172.16.0.0/12
         inNetwork(address, 0xC0A80000, 16) ||  // 192.168.0.0/16
         (allowLoopback && inNetwork(address, 0x7F000000, 8));
}

std::uint32_t chooseLanAddress(std::span<const LanAdapter> adapters, std::uint32_t bestIfIndex) {
  // An adapter without a gateway is a cable to a single device or a virtual switch of a VM host;
  // the iPad sits on the network that leads to the router. Among several such networks the one
  // the system routes the internet through is the likeliest home network.
  std::uint32_t firstFound = 0;
  for (const LanAdapter& adapter : adapters) {
    if (!adapter.up || !adapter.hasGateway) continue;
    for (const std::uint32_t address : adapter.addresses) {
      if (!isPrivateV4(address, false)) continue;
      if (bestIfIndex != 0 && adapter.ifIndex == bestIfIndex) return address;
      if (firstFound == 0) firstFound = address;
    }
  }
  return firstFound;
}

}  // namespace dorivo::platform
