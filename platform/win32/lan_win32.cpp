#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/lan.h"

namespace dorivo::platform {
namespace {

// Only unicast addresses and gateways are wanted; anycast, multicast and DNS server lists would
// only make the answer longer.
constexpr ULONG kAdapterFlags =
    GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_GATEWAYS;
// Enough for a PC's usual handful of adapters, so one call almost always does.
constexpr ULONG kFirstBufferBytes = 15000;
// Adapters can appear between a call that reports the size needed and the next; three calls
// allow for that twice and then give up rather than loop.
constexpr int kAdapterCalls = 3;
// A well-known public DNS resolver (8.8.8.8): GetBestInterface only looks it up in the routing
// table, so nothing is sent to it. The adapter it names is the one towards the internet.
constexpr std::uint32_t kInternetProbe = 0x08080808;

// The IPv4 address in `address` (host order); 0 when it holds another family.
std::uint32_t ipv4Of(const SOCKET_ADDRESS& address) {
  if (address.lpSockaddr == nullptr || address.lpSockaddr->sa_family != AF_INET ||
      address.iSockaddrLength < static_cast<INT>(sizeof(sockaddr_in))) {
    return 0;
  }
  sockaddr_in in;
  std::memcpy(&in, address.lpSockaddr, sizeof in);
  return ntohl(in.sin_addr.s_addr);
}

LanAdapter adapterOf(const IP_ADAPTER_ADDRESSES& entry) {
  LanAdapter adapter;
  adapter.up = entry.OperStatus == IfOperStatusUp;
  adapter.ifIndex = entry.IfIndex;
  for (const IP_ADAPTER_GATEWAY_ADDRESS_LH* gateway = entry.FirstGatewayAddress; gateway != nullptr;
       gateway = gateway->Next) {
    if (ipv4Of(gateway->Address) != 0) adapter.hasGateway = true;
  }
  // A tentative address is still being checked for duplicates and a deprecated one is on its way
  // out: a listener on either may not be reachable.
  for (const IP_ADAPTER_UNICAST_ADDRESS_LH* unicast = entry.FirstUnicastAddress; unicast != nullptr;
       unicast = unicast->Next) {
    const std::uint32_t address = ipv4Of(unicast->Address);
    if (address != 0 && unicast->DadState == IpDadStatePreferred) adapter.addresses.push_back(address);
  }
  return adapter;
}

// The IPv4 adapters in the system's order; empty when the system can't list them.
std::vector<LanAdapter> listAdapters() {
  // ULONGLONG elements keep the buffer aligned for IP_ADAPTER_ADDRESSES.
  std::vector<ULONGLONG> buffer;
  ULONG bytes = kFirstBufferBytes;
  for (int call = 0; call < kAdapterCalls; ++call) {
    buffer.assign((bytes + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG), 0);
    bytes = static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG));
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    const ULONG result = ::GetAdaptersAddresses(AF_INET, kAdapterFlags, nullptr, first, &bytes);
    if (result == ERROR_BUFFER_OVERFLOW) continue;  // `bytes` now says how much is needed
    std::vector<LanAdapter> adapters;
    if (result != NO_ERROR) return adapters;
    for (const IP_ADAPTER_ADDRESSES* entry = first; entry != nullptr; entry = entry->Next) {
      adapters.push_back(adapterOf(*entry));
    }
    return adapters;
  }
  return {};
}

}  // namespace

std::uint32_t findLanAddress() {
  const std::vector<LanAdapter> adapters = listAdapters();
  DWORD best = 0;
  if (::GetBestInterface(htonl(kInternetProbe), &best) != NO_ERROR) best = 0;
  return chooseLanAddress(adapters, best);
}

}  // namespace dorivo::platform
