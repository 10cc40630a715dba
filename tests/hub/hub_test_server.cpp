/*
 * Builds a loopback test server in a fixed order. The tools folder is laid out and any first
 * settings are saved before the Hub is created, so the Hub scans and loads them when it is
 * constructed. Next the router is made over the Hub and given the stream limits, and the adjust
 * hook runs. Only then does the accept loop start. The HTTP handler dereferences router_ on each
 * request, which works only because no request is served before start(). Teardown closes the Hub's
 * streams before stopping the listener.
 */
#include "hub/hub_test_server.h"

#include <mutex>

#include "config/settings.h"

namespace dorivo::test {

HubTestServer::HubTestServer(const std::function<void(const std::filesystem::path&)>& layOut,
                             const ConnectionLimits& limits, const StreamLimits& streams,
                             const std::function<void(Hub&, Router&)>& adjust, RunFacts facts,
                             const std::function<void(Settings&)>& firstSettings)
    : http_([this](SocketReader& reader, Request& request) {
              return routeRequest(reader, request, *router_);
            },
            limits) {
  if (layOut) layOut(folders_.toolsDir);
  if (firstSettings) {
    Settings settings;
    settings.key = generateKey();
    // The saved settings carry the port the listener already got from the system, so the Hub
    // started from them agrees with the socket.
    settings.port = http_.port();
    firstSettings(settings);
    std::filesystem::create_directories(folders_.dataDir);
    saveSettings(folders_.settingsPath(), settings);
  }
  // The Hub takes its port from new settings, which start with the port of app.json.
  hub_ = std::make_unique<Hub>(folders_.exeDir, folders_.dataDir, folders_.toolsDir,
                               AppInfo{"Dorivo", "0.1.2", http_.port()}, std::move(facts));
  router_ = std::make_unique<Router>(*hub_);
  router_->streamLimits = streams;
  if (adjust) adjust(*hub_, *router_);
  http_.start();
}

HubTestServer::~HubTestServer() { stop(); }

void HubTestServer::stop() {
  // Streams are closed first so that connection threads held by event streams can return before
  // http_.stop() joins them.
  closeAllStreams(*hub_);
  http_.stop();
}

std::string HubTestServer::key() const { return currentState(*hub_)->settings.key; }

std::string HubTestServer::originHost(std::string_view id) const { return originHost(id, key()); }

std::string HubTestServer::originHost(std::string_view id, std::string_view key) const {
  return std::string(id) + "-" + std::string(key) + ".localhost:" + std::to_string(port());
}

void HubTestServer::changeSettings(const std::function<void(Settings&)>& change) {
  // The current state is copied and only the copy's settings are changed, so the state already
  // published is left as it was.
  auto next = std::make_shared<State>(*currentState(*hub_));
  change(next->settings);
  publishState(*hub_, std::move(next));
}

std::size_t HubTestServer::streamCount() {
  return hub_->streams.all().size();
}

bool HubTestServer::waitForStreamCount(std::size_t count) {
  // The predicate is checked again after each handler returns, because a stream leaves the
  // registry on its connection thread.
  return http_.waitAfterHandlers([&] { return streamCount() == count; });
}

}  // namespace dorivo::test
