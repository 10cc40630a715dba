#pragma once
// A running loopback server with a Hub: temporary program, data and tools folders, a Hub whose
// port is the one the listening socket got from the system, and the router as the request
// handler of the HTTP-level test server.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "config/config_test_support.h"
#include "http/listener.h"
#include "http/test_server.h"
#include "hub/event_streams.h"
#include "hub/hub.h"
#include "hub/router.h"

namespace dorivo::test {

class HubTestServer {
 public:
  // `layOut` fills the tools folder before the Hub scans it. `adjust` may change the Hub and the
  // router before the accept loop starts; `facts` are the Hub's facts of the run. `firstSettings`,
  // when given, changes new settings (with this server's port) that are saved before the Hub
  // loads them, for what only a start can set (the LAN port).
  explicit HubTestServer(const std::function<void(const std::filesystem::path& toolsDir)>& layOut = {},
                         const ConnectionLimits& limits = {}, const StreamLimits& streams = {},
                         const std::function<void(Hub&, Router&)>& adjust = {}, RunFacts facts = {},
                         const std::function<void(Settings&)>& firstSettings = {});
  ~HubTestServer();
  HubTestServer(const HubTestServer&) = delete;
  HubTestServer& operator=(const HubTestServer&) = delete;

  Hub& hub() { return *hub_; }
  std::uint16_t port() const { return http_.port(); }
  // The listener underneath: its counters and accept events.
  TestServer& http() { return http_; }
  std::string key() const;
  // "<id>-<key>.localhost:<port>" with the current key (or the one given).
  std::string originHost(std::string_view id) const;
  std::string originHost(std::string_view id, std::string_view key) const;
  // The temporary folder holding exe/, data/ and tools/.
  const std::filesystem::path& root() const { return folders_.temp.path(); }

  // Publishes a changed copy of the current settings, the way a settings change does.
  void changeSettings(const std::function<void(Settings&)>& change);
  // Closes the streams, stops the accept loop and joins it (which joins every connection).
  void stop();
  // The number of registered streams.
  std::size_t streamCount();
  // Waits until the registry holds `count` streams. A stream leaves the registry on its
  // connection thread before its handler returns, so the count is looked at again after each
  // handler; false when it is not reached within 10 s.
  bool waitForStreamCount(std::size_t count);

 private:
  ProgramFolders folders_;
  TestServer http_;
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<Router> router_;
};

}  // namespace dorivo::test
