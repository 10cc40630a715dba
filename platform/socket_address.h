#pragma once
// The address a socket binds or connects to, built alike on both systems: the IPv6 loopback, or
// an IPv4 address, with a port. For the *_posix and *_win32 files only (system headers).
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace dorivo::platform {

struct SocketAddress {
  sockaddr_storage storage{};
  int size = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// `ipv6`: [::1]; else `ipv4` (host byte order).
inline SocketAddress socketAddress(bool ipv6, std::uint32_t ipv4, std::uint16_t port) {
  SocketAddress result;
  if (ipv6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    std::memcpy(&result.storage, &address, sizeof address);
    result.size = static_cast<int>(sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(ipv4);
    std::memcpy(&result.storage, &address, sizeof address);
    result.size = static_cast<int>(sizeof address);
  }
  return result;
}

}  // namespace dorivo::platform
