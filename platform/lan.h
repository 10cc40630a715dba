#pragma once
// Placeholder until the home-LAN address search lands.
#include <cstdint>
#include <string>

namespace dorivo::platform {

bool isPrivateV4(std::uint32_t address, bool allowLoopback);
std::uint32_t findLanAddress();
bool formatIpv4(std::uint32_t address, std::string& out);

}  // namespace dorivo::platform
