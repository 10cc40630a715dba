#include "platform/lan.h"

namespace dorivo::platform {

bool isPrivateV4(std::uint32_t a, bool allowLoopback) {
  return (a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8 ||
         (allowLoopback && (a >> 24) == 127);
}

std::uint32_t findLanAddress() { return 0; }

bool formatIpv4(std::uint32_t a, std::string& out) {
  out = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
        std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
  return true;
}

}  // namespace dorivo::platform
