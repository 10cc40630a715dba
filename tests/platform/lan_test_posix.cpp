/*
 * Tests parseDefaultRoutes on Linux route-table text: a tab-separated heading, then one line per
 * route with the device first. Each case gives only the lines after the heading. The result lists
 * default routes through a real gateway, in line order, and names one best default device.
 */
#include "platform/posix/lan_posix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorivo::platform {
namespace {

// Every case is prefixed with this heading, so the parser must skip the first line rather than
// read it as a route.
constexpr const char* kHeading =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\t\t\n";

TEST(LanRoutes, DefaultRoutesNameTheGatewayDevicesAndTheLowestMetric) {
  struct Case {
    const char* name;
    std::string table;  // the lines after the heading
    std::vector<std::string> withGateway;
    std::string best;
  };
  // By these rows, a default route has destination 00000000 and must carry the up flag (0002
  // fails). It enters withGateway only with the gateway flag and a nonzero gateway. best is the
  // lowest metric, the earlier line on a tie, with or without a gateway. Lines with too few
  // fields, a non-hex destination or a negative metric are dropped. A last line with no newline
  // still counts.
  const Case cases[] = {
      {"none", "", {}, ""},
      {"one default through a gateway",
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n",
       {"eth0"}, "eth0"},
      {"lower metric wins, not the earlier line",
       "wlan0\t00000000\t0100000A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
       "eth1\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       {"wlan0", "eth0", "eth1"}, "eth0"},
      {"a gateway route that is not the default route",
       "eth1\t0000000A\t0100630A\t0003\t0\t0\t0\t000000FF\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       {"eth0"}, "eth0"},
      {"default route on a point-to-point link without a gateway",
       "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
       {"eth0"}, "ppp0"},
      {"gateway flag with gateway 0.0.0.0",
       "eth0\t00000000\t00000000\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", {}, "eth0"},
      {"route not up",
       "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", {}, ""},
      {"broken lines skipped",
       "eth9\t00000000\t0101A8C0\n"
       "eth8\tXYZ\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
       "eth7\t00000000\t0101A8C0\t0003\t0\t0\t-1\t00000000\t0\t0\t0\n"
       "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0",
       {"eth0"}, "eth0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DefaultRoutes routes = parseDefaultRoutes(kHeading + c.table);
    EXPECT_EQ(routes.withGateway, c.withGateway);
    EXPECT_EQ(routes.best, c.best);
  }
}

}  // namespace
}  // namespace dorivo::platform
