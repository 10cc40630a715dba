#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/lan.h"
#include "platform/posix/lan_posix.h"

namespace dorivo::platform {
namespace {

// Fields of a line of /proc/net/route, by position.
constexpr std::size_t kIfaceField = 0;
constexpr std::size_t kDestinationField = 1;
constexpr std::size_t kGatewayField = 2;
constexpr std::size_t kFlagsField = 3;
constexpr std::size_t kMetricField = 6;
constexpr std::size_t kMaskField = 7;

std::vector<std::string_view> fieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (true) {
    at = line.find_first_not_of(" \t", at);
    if (at == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

bool parseNumber(std::string_view text, int base, std::uint32_t& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  return error == std::errc() && stop == end && !text.empty();
}

std::string readRouteTable() {
  // The file belongs to the network namespace of the process, so it is the same table the
  // program's sockets route through.
  std::ifstream file("/proc/net/route");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The device an entry of getifaddrs belongs to: an address label such as "eth0:1" names eth0.
std::string deviceName(const char* name) {
  std::string device(name);
  const std::size_t colon = device.find(':');
  if (colon != std::string::npos) device.resize(colon);
  return device;
}

}  // namespace

DefaultRoutes parseDefaultRoutes(std::string_view routeTable) {
  DefaultRoutes routes;
  std::uint32_t bestMetric = 0;
  bool first = true;
  while (!routeTable.empty()) {
    const std::size_t end = std::min(routeTable.find('\n'), routeTable.size());
    const std::string_view line = routeTable.substr(0, end);
    routeTable.remove_prefix(std::min(end + 1, routeTable.size()));
    if (first) {  // the heading
      first = false;
      continue;
    }
    const std::vector<std::string_view> fields = fieldsOf(line);
    if (fields.size() <= kMaskField) continue;
    std::uint32_t destination, gateway, flags, metric, mask;
    if (!parseNumber(fields[kDestinationField], 16, destination) ||
        !parseNumber(fields[kGatewayField], 16, gateway) || !parseNumber(fields[kFlagsField], 16, flags) ||
        !parseNumber(fields[kMetricField], 10, metric) || !parseNumber(fields[kMaskField], 16, mask)) {
      continue;
    }
    // Zero is zero in either byte order, so the addresses need no conversion here.
    if ((flags & RTF_UP) == 0 || destination != 0 || mask != 0) continue;
    const std::string device(fields[kIfaceField]);
    if ((flags & RTF_GATEWAY) != 0 && gateway != 0 &&
        std::find(routes.withGateway.begin(), routes.withGateway.end(), device) == routes.withGateway.end()) {
      routes.withGateway.push_back(device);
    }
    if (routes.best.empty() || metric < bestMetric) {
      routes.best = device;
      bestMetric = metric;
    }
  }
  return routes;
}

std::uint32_t findLanAddress() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
  const DefaultRoutes routes = parseDefaultRoutes(readRouteTable());

  // getifaddrs gives one entry per address (and one per device for its link layer); the adapters
  // are the devices in the order they first appear. IPv4 on Linux has no duplicate-address
  // detection, so every address it lists is usable.
  std::vector<std::string> names;
  std::vector<LanAdapter> adapters;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const std::string name = deviceName(entry->ifa_name);
    const auto found = std::find(names.begin(), names.end(), name);
    const std::size_t index = static_cast<std::size_t>(std::distance(names.begin(), found));
    if (found == names.end()) {
      names.push_back(name);
      adapters.push_back(LanAdapter{
          .up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0,
          .hasGateway = std::find(routes.withGateway.begin(), routes.withGateway.end(), name) !=
                        routes.withGateway.end(),
          .ifIndex = ::if_nametoindex(name.c_str()),
          .addresses = {},
      });
    }
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      sockaddr_in address;
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      adapters[index].addresses.push_back(ntohl(address.sin_addr.s_addr));
    }
  }
  const std::uint32_t best = routes.best.empty() ? 0 : ::if_nametoindex(routes.best.c_str());
  return chooseLanAddress(adapters, best);
}

}  // namespace dorivo::platform
