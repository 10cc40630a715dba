#pragma once
// A Hub with a loopback server whose router relays dock POSTs and page-channel POSTs, test hooks
// on, and a LAN port of its own, so a relay session can run on 127.0.0.1 beside it. The test
// thread is the UI thread.
// Tools: "draw" (an iPad page whose query needs escaping), "other" (an iPad page too) and
// "plain" (none).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "config/config_test_support.h"
#include "hub/hub.h"
#include "hub/hub_test_server.h"
#include "relay/relay_session.h"
#include "hub/router.h"
#include "http/test_server.h"
#include "platform/net.h"
#include "relay/page_channel.h"
#include "relay/relay_channel.h"
#include "relay/relay_start.h"

namespace dorivo::test {

inline constexpr std::string_view kDrawIpadPath = R"(/ipad.html?q="<a b>)";

// A loopback port nothing listens on right now.
inline std::uint16_t freeLoopbackPort() {
  platform::SystemError error;
  platform::UniqueSocket socket = platform::openListenSocket(0, false, platform::kLoopbackIpv4, error);
  return platform::boundPort(socket);
}

inline void writeRelayTool(const std::filesystem::path& tools, const std::string& id,
                           std::string_view ipadJson) {
  writeFile(tools / id / "tool.json",
            R"({"id":")" + id + R"(","name":")" + id +
                R"(","version":"1","dock":"/dock.html","view":"/view.html",)" +
                std::string(ipadJson) + R"("howto":[]})");
  writeFile(tools / id / "public" / "index.html", "index of " + id);
  writeFile(tools / id / "public" / "ipad.html", "ipad page of " + id);
}

inline void layOutRelayTools(const std::filesystem::path& tools) {
  writeRelayTool(tools, "draw", R"("ipad":"/ipad.html?q=\"<a b>",)");
  writeRelayTool(tools, "other", R"("ipad":"/ipad.html",)");
  writeRelayTool(tools, "plain", "");
  const std::filesystem::path pair = tools.parent_path() / "exe" / "pair";
  writeFile(pair / "pair.html", "pairing page");
  writeFile(pair / "pair.js", "pairing script");
  writeFile(pair / "pair.css", "pairing style");
  writeFile(pair / "manifest.json", R"({"start_url":"/"})");
  writeFile(tools.parent_path() / "exe" / "lib" / "v1" / "dorivo.js", "page library");
}

class RelayTest : public ::testing::Test {
 protected:
  // `api`: the control API, for its tests; relay tests leave it out.
  explicit RelayTest(ApiHandler api = {})
      : server_(layOutRelayTools, {}, {},
                [&api](Hub&, Router& router) {
                  router.relay = handleDockRelayPost;
                  router.channel = handleToolChannelPost;
                  router.api = std::move(api);
                },
                RunFacts{.testHooks = true},
                [](Settings& settings) { settings.lanPort = freeLoopbackPort(); }) {}

  Hub& hub() { return server_.hub(); }
  HubTestServer& server() { return server_; }
  std::uint16_t lanPort() { return static_cast<std::uint16_t>(hub().lanPort); }
  std::string lanHost() { return "127.0.0.1:" + std::to_string(lanPort()); }
  std::string lanOrigin() { return "http://" + lanHost(); }

  RelayStatus start(const std::string& tool = "draw") { return startRelay(hub(), tool, true); }

  // The session until the UI thread removes it (tests run as the UI thread).
  RelaySession& session() { return *relayOf(hub()).current(); }
  bool running() { return relayOf(hub()).current() != nullptr; }
  EndReason endReason() { return relayOf(hub()).live().endReason; }

  // One request on the LAN listener, read to the end of the connection.
  Response lan(std::string_view method, std::string_view target, std::string_view headers = {},
               std::string_view body = {}) {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " +
                       lanHost() + "\r\nConnection: close\r\n" + std::string(headers);
    if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return parseResponse(roundTrip(lanPort(), text));
  }

  // The pairing POST as the pairing page sends it.
  Response pair(std::string_view code) {
    return lan("POST", "/__vaskel/pair",
               "Origin: " + lanOrigin() + "\r\nContent-Type: application/json\r\n",
               R"({"code":")" + std::string(code) + R"("})");
  }

  // Starts a session (unless one runs) and pairs; gives "vl_pair=<token>".
  std::string paired() {
    if (!running()) start();
    const Response answer = pair(session().passCode);
    EXPECT_EQ(answer.status, "200 OK");
    const std::string cookie = answer.header("Set-Cookie");
    return cookie.substr(0, cookie.find(';'));
  }

  // A relay POST from the iPad with its cookie.
  Response ipadPost(const std::string& cookie, std::string_view body) {
    return lan("POST", "/__vaskel/relay",
               "Cookie: " + cookie + "\r\nOrigin: " + lanOrigin() +
                   "\r\nContent-Type: application/json\r\n",
               body);
  }

  // A relay POST from a dock page of `tool`.
  Response dockPost(std::string_view body, const std::string& tool = "draw") {
    const std::string host = server_.originHost(tool);
    return parseResponse(roundTrip(
        server_.port(), "POST /__vaskel/relay HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" +
                            host + "\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + std::string(body)));
  }

  // Opens a dock page's event stream and reads up to its first event.
  std::unique_ptr<TestClient> openDock(const std::string& tool = "draw") {
    auto client = std::make_unique<TestClient>(server_.port());
    client->send("GET /__vaskel/events HTTP/1.1\r\nHost: " + server_.originHost(tool) + "\r\n\r\n");
    EXPECT_TRUE(client->readUntil("retry: 5000\n\n"));
    return client;
  }

  // Opens the iPad's event stream and reads its dock event.
  std::unique_ptr<TestClient> openIpad(const std::string& cookie) {
    auto client = std::make_unique<TestClient>(lanPort());
    client->send("GET /__vaskel/relay HTTP/1.1\r\nHost: " + lanHost() + "\r\nCookie: " + cookie +
                 "\r\n\r\n");
    EXPECT_TRUE(client->readUntil("event: dock\ndata: {\"connected\":"));
    EXPECT_TRUE(client->readUntil("}\n\n"));
    return client;
  }

 private:
  HubTestServer server_;
};

inline std::string presence(std::string_view name, bool connected) {
  return "event: " + std::string(name) + "\ndata: {\"connected\":" + (connected ? "true" : "false") +
         "}\n\n";
}

}  // namespace dorivo::test
