#pragma once
// Linux's IPv4 routing table as far as choosing the home-network address needs it.
#include <string>
#include <string_view>
#include <vector>

namespace dorivo::platform {

struct DefaultRoutes {
  // Devices that carry a default route through a gateway other than 0.0.0.0: what Windows lists
  // as an adapter's default gateways.
  std::vector<std::string> withGateway;
  // The device of the default route with the lowest metric (the first of equals); empty when
  // there is no default route.
  std::string best;
};

// Reads the text of /proc/net/route (a heading line, then one whitespace-separated line per route:
// Iface Destination Gateway Flags RefCnt Use Metric Mask ...; addresses and flags in hex).
// Lines that don't parse are skipped; routes that are not up count for nothing.
DefaultRoutes parseDefaultRoutes(std::string_view routeTable);

}  // namespace dorivo::platform
