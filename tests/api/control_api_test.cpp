#include "api/control_api.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_support.h"
#include "api/state_document.h"
#include "hub/hub.h"
#include "config/settings.h"
#include "config/user_errors.h"
#include "hub/settings_changes.h"
#include "hub/hotkey_table.h"
#include "hub/ui_calls.h"
#include "hub/ui_calls_test_support.h"
#include "hub/event_streams.h"
#include "hub/router.h"
#include "hub/hub_test_server.h"
#include "platform/net.h"
#include "text/json.h"

namespace dorivo {
namespace {

namespace fs = std::filesystem;

const std::string kOpening = std::string(kEventStreamHead) + std::string(kToolRetryLine);
const std::string kClearBinding =
    R"({"id":"clear","name":"消す","key":{"ctrl":true,"alt":true,"shift":false,"win":false,)"
    R"("vk":65},"label":"Ctrl+Alt+A","ok":true})";

std::string actionEvent(std::string_view action) {
  return "event: action\ndata: {\"action\":\"" + std::string(action) + "\"}\n\n";
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeToolFolder(const fs::path& tools, const std::string& id, const std::string& actions) {
  test::writeFile(tools / id / "tool.json",
                  R"({"id":")" + id + R"(","name":")" + id +
                      R"(","version":"1","dock":"/dock.html","view":"/view.html","howto":[],)"
                      R"("actions":)" + actions + "}");
  fs::create_directories(tools / id / "public");
}

void layOutTools(const fs::path& tools) {
  writeToolFolder(tools, "pen",
                  R"([{"id":"clear","name":"消す"},{"id":"undo","name":"戻す"}])");
  writeToolFolder(tools, "ink", R"([{"id":"flash","name":"光らせる"}])");
}

ConnectionLimits testLimits() {
  ConnectionLimits limits;
  limits.bodyMs = 500;  // a body that never completes is given up quickly
  return limits;
}

// A running server with test hooks, the control API wired into the router, a stand-in hotkey
// registrar, a Run key of its own, and a UI thread: a UiLoop, or (gated) the test thread itself.
class ControlApiTest : public ::testing::Test {
 protected:
  explicit ControlApiTest(bool gated = false)
      : server_(layOutTools, testLimits(), {},
                [this](Hub& hub, Router& router) {
                  router.api = handleApiRequest;
                  attachHotKeyRegistrar(hub, std::make_unique<test::FakeRegistrar>(registrar_));
                },
                RunFacts{.testHooks = true,
                         .runKey = registry_.runKey,
                         .autostartCommand = u"\"C:\\Dorivo\\Dorivo.exe\" --background"}) {
    Hub& hub = server_.hub();
    if (gated) {
      attachUiThread(hub, waker_);
    } else {
      loop_ = std::make_unique<UiLoop>(hub);
      attachUiThread(hub, *loop_);
      ui_ = std::thread([this] { loop_->run(); });
    }
    original_ = settingsBytes();
  }
  ~ControlApiTest() override {
    if (loop_) {
      loop_->stop();
      ui_.join();
    }
    beginShutdown(server_.hub());
    server_.stop();
  }

  Hub& hub() { return server_.hub(); }
  std::string host() { return server_.originHost("app"); }
  std::string origin() { return "http://" + host(); }
  std::string settingsBytes() { return fileBytes(server_.root() / "data" / "settings.json"); }
  Settings savedSettings() { return parseSettings(settingsBytes()); }
  std::string document() { return stateDocument(hub(), *currentState(hub())); }

  std::string postText(std::string_view path, std::string_view body) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " +
           origin() + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  }
  // The same head with chunked framing; `framing` is everything after the head.
  std::string chunkedText(std::string_view path, std::string_view framing) {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " +
           origin() + "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string(framing);
  }
  test::Response send(std::string_view text) {
    return test::parseResponse(test::roundTrip(server_.port(), text));
  }
  test::Response post(std::string_view path, std::string_view body) {
    return send(postText(path, body));
  }
  test::Response get(std::string_view path, std::string_view method = "GET") {
    return test::request(server_.port(), host(), path, method);
  }

  std::unique_ptr<test::TestClient> openedStream(std::string_view tool) {
    auto client = std::make_unique<test::TestClient>(server_.port());
    client->send("GET /__vaskel/events HTTP/1.1\r\nHost: " + server_.originHost(tool) + "\r\n\r\n");
    EXPECT_TRUE(client->readUntil(kOpening)) << client->received;
    return client;
  }

  test::FakeRegistrar::Shared registrar_;
  test::RegistryScope registry_;
  test::GatedWaker waker_;
  test::HubTestServer server_;
  std::unique_ptr<UiLoop> loop_;
  std::thread ui_;
  std::string original_;  // settings.json as the test began
};

class GatedApiTest : public ControlApiTest {
 protected:
  GatedApiTest() : ControlApiTest(true) {}
};

TEST_F(ControlApiTest, ReadingEndpointsAnswerWithoutOriginAndOnlyToGet) {
  test::Response state = get("/api/state");
  EXPECT_EQ(state.status, "200 OK");
  EXPECT_EQ(state.header("Content-Type"), "application/json");
  EXPECT_TRUE(state.header("Content-Security-Policy").starts_with("default-src 'self'"));
  EXPECT_EQ(state.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(state.body, document());

  EXPECT_EQ(get("/api/test/window").body, R"({"open":false})");
  hub().settingsTab = 2;
  EXPECT_EQ(get("/api/test/window").body, R"({"open":true,"tab":2})");
  hub().settingsTab = -1;

  struct Row {
    const char* method;
    const char* path;
  };
  for (const Row& row : {Row{"HEAD", "/api/state"}, Row{"POST", "/api/state"},
                         Row{"PUT", "/api/test/window"}, Row{"get", "/api/state"}}) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path);
    const test::Response response = get(row.path, row.method);
    EXPECT_EQ(response.status, "405 Method Not Allowed");
    EXPECT_EQ(response.header("Allow"), "GET");
    EXPECT_EQ(response.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response.body, std::string(row.method) == "HEAD" ? "" : "405 Method Not Allowed\n");
  }
}

TEST_F(ControlApiTest, RefusalsComeInDispatchOrder) {
  const std::string good = R"({"port":50000})";
  const std::string target = "/api/port";
  auto withHeaders = [&](std::string_view method, std::string_view path, std::string_view headers,
                         std::string_view body = "") {
    return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " + host() +
           "\r\nConnection: close\r\n" + std::string(headers) + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + std::string(body);
  };
  const std::string json = "Content-Type: application/json\r\n";
  const std::string rightOrigin = "Origin: " + origin() + "\r\n";
  struct Row {
    std::string name;
    std::string text;
    std::string status;
    std::string allow;
  };
  const std::vector<Row> rows = {
      // Unknown paths are 404 whatever the method, before any other check.
      {"GET tools/", withHeaders("GET", "/api/tools/", ""), "404 Not Found", ""},
      {"POST tools/", postText("/api/tools/", R"({"enabled":true})"), "404 Not Found", ""},
      {"POST unknown tool", postText("/api/tools/nosuch", R"({"enabled":true})"),
       "404 Not Found", ""},
      {"POST upper-case tool", postText("/api/tools/PEN", R"({"enabled":true})"),
       "404 Not Found", ""},
      {"GET unknown tool", withHeaders("GET", "/api/tools/nosuch", ""), "404 Not Found", ""},
      {"POST unknown path", postText("/api/nothing", "{}"), "404 Not Found", ""},
      {"POST /api/", postText("/api/", "{}"), "404 Not Found", ""},
      {"POST state/", postText("/api/state/", "{}"), "404 Not Found", ""},
      {"unknown without origin", withHeaders("POST", "/api/nothing", json, "{}"),
       "404 Not Found", ""},
      // Then the method.
      {"GET tool", withHeaders("GET", "/api/tools/pen", ""), "405 Method Not Allowed", "POST"},
      {"HEAD port", withHeaders("HEAD", target, ""), "405 Method Not Allowed", "POST"},
      {"GET keys without origin", withHeaders("GET", "/api/keys", ""), "405 Method Not Allowed",
       "POST"},
      // Then the body gate: origin, type, length, expectation.
      {"no origin", withHeaders("POST", target, json, good), "403 Forbidden", ""},
      {"no origin, wrong type", withHeaders("POST", target, "Content-Type: text/plain\r\n", good),
       "403 Forbidden", ""},
      {"other key",
       withHeaders("POST", target,
                   "Origin: http://app-aaaaaaaaaaaaaaaa.localhost:" +
                       std::to_string(server_.port()) + "\r\n" + json,
                   good),
       "403 Forbidden", ""},
      {"tool origin",
       withHeaders("POST", target, "Origin: http://" + server_.originHost("pen") + "\r\n" + json,
                   good),
       "403 Forbidden", ""},
      {"origin with slash",
       withHeaders("POST", target, "Origin: " + origin() + "/\r\n" + json, good), "403 Forbidden",
       ""},
      {"plain text", withHeaders("POST", target, rightOrigin + "Content-Type: text/plain\r\n", good),
       "415 Unsupported Media Type", ""},
      {"charset", withHeaders("POST", target,
                              rightOrigin + "Content-Type: application/json; charset=utf-8\r\n",
                              good),
       "415 Unsupported Media Type", ""},
      {"no type", withHeaders("POST", target, rightOrigin, good), "415 Unsupported Media Type",
       ""},
      {"4097 declared", withHeaders("POST", target, rightOrigin + json, std::string(4097, ' ')),
       "413 Content Too Large", ""},
      {"expect other", withHeaders("POST", target, rightOrigin + json + "Expect: later\r\n", good),
       "417 Expectation Failed", ""},
  };
  std::vector<Row> all = rows;
  // Every changing path checks the Origin, whatever its body would have been.
  for (const char* path : {"/api/tools/pen", "/api/port", "/api/lan-port", "/api/key/regenerate",
                           "/api/autostart", "/api/keys", "/api/test/press", "/api/test/ipad"}) {
    all.push_back({std::string("no origin on ") + path, withHeaders("POST", path, json, "{}"),
                   "403 Forbidden", ""});
  }
  for (const Row& row : all) {
    SCOPED_TRACE(row.name);
    const test::Response response = send(row.text);
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.header("Allow"), row.allow);
    EXPECT_TRUE(response.header("Content-Security-Policy").starts_with("default-src 'self'"));
  }
  EXPECT_EQ(settingsBytes(), original_);
}

TEST_F(ControlApiTest, ToolSwitchAnswersTheNewStateDocument) {
  const test::Response off = post("/api/tools/ink", R"({"enabled":false})");
  EXPECT_EQ(off.status, "200 OK");
  EXPECT_EQ(off.header("Content-Type"), "application/json");
  EXPECT_EQ(off.body, document());
  EXPECT_NE(off.body.find(R"({"id":"ink","name":"ink","version":"1","enabled":false,)"),
            std::string::npos);
  EXPECT_FALSE(savedSettings().tools.at("ink"));

  const test::Response on = post("/api/tools/ink", " { \"enabled\" : true } \r\n");
  EXPECT_EQ(on.status, "200 OK");
  EXPECT_TRUE(savedSettings().tools.at("ink"));
}

// A save that can't reach the disk (here the data folder is gone, with a file in its place; a
// full disk is tried for real in tests/netns/full_disk.py) is a failure of the operation, like
// any other, and changes nothing, on the disk or in the running program.
TEST_F(ControlApiTest, ASaveThatFailsIsAServerErrorAndChangesNothing) {
  const fs::path data = server_.root() / "data";
  const fs::path away = server_.root() / "data-away";
  const std::string before = settingsBytes();
  const std::string documentBefore = document();
  fs::rename(data, away);
  test::writeFile(data, "not a folder");
  const test::Response answer = post("/api/tools/ink", R"({"enabled":false})");
  fs::remove(data);
  fs::rename(away, data);
  EXPECT_EQ(answer.status, "500 Internal Server Error");
  EXPECT_EQ(answer.body, "500 Internal Server Error\n");
  EXPECT_EQ(answer.header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(settingsBytes(), before);
  EXPECT_EQ(document(), documentBefore);
  EXPECT_EQ(post("/api/tools/ink", R"({"enabled":false})").status, "200 OK");
}

TEST_F(ControlApiTest, PortsAreSavedForTheNextStartOnly) {
  const int listening = hub().port;
  const test::Response port = post("/api/port", R"({"port":65535})");
  EXPECT_EQ(port.status, "200 OK");
  EXPECT_EQ(port.body, R"({"savedPort":65535})");
  const test::Response lan = post("/api/lan-port", R"({"port":1024})");
  EXPECT_EQ(lan.body, R"({"savedPort":1024})");
  const Settings saved = savedSettings();
  EXPECT_EQ(saved.port, 65535);
  EXPECT_EQ(saved.lanPort, 1024);
  EXPECT_EQ(hub().port, listening);
  EXPECT_EQ(get("/api/state").status, "200 OK") << "the listener keeps its port";
}

TEST_F(ControlApiTest, RegeneratedKeyRetiresTheOldOrigin) {
  const std::string oldHost = host();
  const std::string oldKey = server_.key();
  const test::Response answer = post("/api/key/regenerate", "{}");
  ASSERT_EQ(answer.status, "200 OK");
  const std::string newKey = server_.key();
  EXPECT_NE(newKey, oldKey);
  EXPECT_EQ(answer.body, R"({"settingsUrl":"http://app-)" + newKey + ".localhost:" +
                             std::to_string(server_.port()) + R"(/"})");
  EXPECT_EQ(savedSettings().key, newKey);
  EXPECT_EQ(test::request(server_.port(), oldHost, "/api/state").status, "403 Forbidden");
  EXPECT_EQ(get("/api/state").status, "200 OK");
}

TEST_F(ControlApiTest, AutostartRoundTripsThroughTheRunKey) {
  const test::Response on = post("/api/autostart", R"({"enabled":true})");
  EXPECT_EQ(on.body, R"({"autostart":true})");
  EXPECT_TRUE(registry_.valuePresent());
  EXPECT_NE(get("/api/state").body.find(R"("autostart":true,)"), std::string::npos);

  // Chunked framing carries the same body.
  const test::Response off =
      send(chunkedText("/api/autostart", "5\r\n{\"ena\r\nc;x=1\r\nbled\":false}\r\n0\r\n\r\n"));
  EXPECT_EQ(off.body, R"({"autostart":false})");
  EXPECT_FALSE(registry_.valuePresent());
  EXPECT_EQ(post("/api/autostart", R"({"enabled":false})").body, R"({"autostart":false})");
}

TEST_F(ControlApiTest, ExpectContinueGetsTheInterimAnswerFirst) {
  const std::string body = R"({"enabled":true})";
  test::TestClient client(server_.port());
  client.send("POST /api/autostart HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
              "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n");
  ASSERT_TRUE(client.readUntil("HTTP/1.1 100 Continue\r\n\r\n"));
  client.send(body);
  ASSERT_TRUE(client.readToEnd());
  const std::string rest = client.received.substr(client.received.find("\r\n\r\n") + 4);
  EXPECT_EQ(test::parseResponse(rest).body, R"({"autostart":true})");
}

TEST_F(ControlApiTest, KeyBindingsAndTheirRefusals) {
  const std::string ctrlAltA = R"({"ctrl":true,"alt":true,"shift":false,"win":false,"vk":65})";
  const test::Response bound =
      post("/api/keys", R"({"key":)" + ctrlAltA + R"(,"action":"clear","tool":"pen"})");
  ASSERT_EQ(bound.status, "200 OK");
  EXPECT_EQ(bound.body, document());
  EXPECT_NE(bound.body.find(kClearBinding), std::string::npos) << bound.body;
  const std::string afterBinding = settingsBytes();
  EXPECT_EQ(savedSettings().keys.at({"pen", "clear"}), (HotKey{modControl | modAlt, 'A'}));

  {
    SCOPED_TRACE("used by another action");
    const test::Response conflict =
        post("/api/keys", R"({"tool":"pen","action":"undo","key":)" + ctrlAltA + "}");
    EXPECT_EQ(conflict.status, "409 Conflict");
    EXPECT_EQ(conflict.header("Content-Type"), "application/json");
    EXPECT_EQ(conflict.body, R"({"message":"消す で使っています"})");
    EXPECT_EQ(settingsBytes(), afterBinding);
  }
  {
    SCOPED_TRACE("held by another program");
    {
      std::lock_guard guard(registrar_.mutex);
      registrar_.heldElsewhere.insert({modControl | modAlt, 'B'});
    }
    const test::Response held = post(
        "/api/keys",
        R"({"tool":"pen","action":"undo","key":{"ctrl":true,"alt":true,"shift":false,"win":false,"vk":66}})");
    EXPECT_EQ(held.status, "409 Conflict");
    EXPECT_EQ(held.body, R"({"message":"このキーはほかのアプリが使っています"})");
    EXPECT_EQ(settingsBytes(), afterBinding);
  }
  {
    SCOPED_TRACE("Shift alone");
    const test::Response shift = post(
        "/api/keys",
        R"({"tool":"pen","action":"undo","key":{"ctrl":false,"alt":false,"shift":true,"win":false,"vk":65}})");
    EXPECT_EQ(shift.status, "400 Bad Request");
    EXPECT_EQ(settingsBytes(), afterBinding);
  }
  {
    SCOPED_TRACE("a switched-off tool keeps its binding, not live");
    ASSERT_EQ(post("/api/tools/ink", R"({"enabled":false})").status, "200 OK");
    const test::Response off = post(
        "/api/keys",
        R"({"tool":"ink","action":"flash","key":{"ctrl":true,"alt":true,"shift":false,"win":false,"vk":70}})");
    EXPECT_EQ(off.status, "200 OK");
    EXPECT_NE(off.body.find(R"("label":"Ctrl+Alt+F","ok":false})"), std::string::npos)
        << off.body;
  }
  {
    SCOPED_TRACE("unknown tool or action");
    EXPECT_EQ(post("/api/keys", R"({"tool":"nosuch","action":"clear","key":null})").status,
              "404 Not Found");
    EXPECT_EQ(post("/api/keys", R"({"tool":"pen","action":"nosuch","key":null})").status,
              "404 Not Found");
  }
  {
    SCOPED_TRACE("null clears");
    const test::Response cleared = post("/api/keys", R"({"tool":"pen","action":"clear","key":null})");
    EXPECT_EQ(cleared.status, "200 OK");
    EXPECT_NE(cleared.body.find(R"({"id":"clear","name":"消す","key":null,"label":"","ok":true})"),
              std::string::npos)
        << cleared.body;
    EXPECT_FALSE(savedSettings().keys.contains({"pen", "clear"}));
  }
}

TEST_F(ControlApiTest, PressReachesExactlyTheOpenStreamsOfThatTool) {
  auto pen1 = openedStream("pen");
  auto pen2 = openedStream("pen");
  auto ink = openedStream("ink");

  EXPECT_EQ(post("/api/test/press", R"({"tool":"pen","action":"clear"})").body, "{}");
  EXPECT_EQ(post("/api/test/press", R"({"action":"flash","tool":"ink"})").body, "{}");
  EXPECT_EQ(post("/api/test/press", R"({"tool":"pen","action":"undo"})").body, "{}");

  const std::string penEvents = actionEvent("clear") + actionEvent("undo");
  for (auto* client : {pen1.get(), pen2.get()}) {
    ASSERT_TRUE(client->readUntil(penEvents, 5000, kOpening.size())) << client->received;
    EXPECT_EQ(client->received, kOpening + penEvents);
  }
  ASSERT_TRUE(ink->readUntil(actionEvent("flash"), 5000, kOpening.size()));
  EXPECT_EQ(ink->received, kOpening + actionEvent("flash"));

  EXPECT_EQ(post("/api/test/press", R"({"tool":"pen","action":"nosuch"})").status,
            "404 Not Found");
  EXPECT_EQ(post("/api/test/press", R"({"tool":"nosuch","action":"clear"})").status,
            "404 Not Found");
  ASSERT_EQ(post("/api/tools/ink", R"({"enabled":false})").status, "200 OK");
  EXPECT_EQ(post("/api/test/press", R"({"tool":"ink","action":"flash"})").status,
            "404 Not Found");
}

TEST_F(GatedApiTest, RequestsArrivingTogetherRunInOrderEachAnsweredAfterItsOwnStep) {
  test::TestClient first(server_.port());
  first.send(postText("/api/port", R"({"port":50001})"));
  ASSERT_TRUE(waker_.waitForWakes(1));
  test::TestClient second(server_.port());
  second.send(postText("/api/port", R"({"port":50002})"));
  ASSERT_TRUE(waker_.waitForWakes(2));

  runQueuedUiCall(hub());
  ASSERT_TRUE(first.readToEnd());
  EXPECT_EQ(test::parseResponse(first.received).body, R"({"savedPort":50001})");
  EXPECT_EQ(savedSettings().port, 50001);
  // Nothing can have answered the second request: its step has not run.
  EXPECT_FALSE(second.readUntil("HTTP/1.1", 100));

  runQueuedUiCall(hub());
  ASSERT_TRUE(second.readToEnd());
  EXPECT_EQ(test::parseResponse(second.received).body, R"({"savedPort":50002})");
  EXPECT_EQ(savedSettings().port, 50002);
}

TEST_F(GatedApiTest, KeyRegeneratedAfterRoutingRefusesTheChange) {
  test::TestClient client(server_.port());
  client.send(postText("/api/port", R"({"port":50003})"));
  ASSERT_TRUE(waker_.waitForWakes(1));
  regenerateKey(hub());  // as the settings window would, before the queued step runs
  const Settings before = savedSettings();
  runQueuedUiCall(hub());
  ASSERT_TRUE(client.readToEnd());
  EXPECT_EQ(test::parseResponse(client.received).status, "403 Forbidden");
  EXPECT_EQ(savedSettings(), before);
}

TEST_F(GatedApiTest, ToolOrActionGoneBeforeTheStepRunsIsNotFound) {
  test::TestClient tool(server_.port());
  tool.send(postText("/api/tools/ink", R"({"enabled":false})"));
  ASSERT_TRUE(waker_.waitForWakes(1));
  test::TestClient keys(server_.port());
  keys.send(postText("/api/keys", R"({"tool":"pen","action":"undo","key":null})"));
  ASSERT_TRUE(waker_.waitForWakes(2));
  test::TestClient press(server_.port());
  press.send(postText("/api/test/press", R"({"tool":"pen","action":"undo"})"));
  ASSERT_TRUE(waker_.waitForWakes(3));

  const fs::path tools = server_.root() / "tools";
  fs::remove_all(tools / "ink");
  writeToolFolder(tools, "pen", R"([{"id":"clear","name":"消す"}])");
  applySettings(hub(), currentState(hub())->settings);
  const std::string before = settingsBytes();

  for (test::TestClient* client : {&tool, &keys, &press}) {
    runQueuedUiCall(hub());
    ASSERT_TRUE(client->readToEnd());
    EXPECT_EQ(test::parseResponse(client->received).status, "404 Not Found");
  }
  EXPECT_EQ(settingsBytes(), before);
}

TEST_F(GatedApiTest, QuittingAnswersFiveHundredAndChangesNothing) {
  test::TestClient queued(server_.port());
  queued.send(postText("/api/port", R"({"port":50004})"));
  ASSERT_TRUE(waker_.waitForWakes(1));
  beginShutdown(hub());
  ASSERT_TRUE(queued.readToEnd());
  EXPECT_EQ(test::parseResponse(queued.received).status, "500 Internal Server Error");

  EXPECT_EQ(post("/api/lan-port", R"({"port":50005})").status, "500 Internal Server Error");
  EXPECT_EQ(post("/api/key/regenerate", "{}").status, "500 Internal Server Error");
  EXPECT_EQ(get("/api/state").status, "200 OK") << "reading needs no UI thread";
  EXPECT_EQ(settingsBytes(), original_);
}

// Every malformed request gets its status and leaves settings.json, the Run key and the
// published State exactly as they were.
TEST_F(ControlApiTest, BadInputChangesNothing) {
  struct Row {
    std::string path;
    std::string body;
    std::string status = "400 Bad Request";
  };
  const std::string shiftOnly = R"({"ctrl":false,"alt":false,"shift":true,"win":false,"vk":65})";
  const std::string ctrlA = R"({"ctrl":true,"alt":false,"shift":false,"win":false,"vk":65})";
  const std::vector<Row> bodies = {
      {"/api/port", R"({"port":1023})"},
      {"/api/port", R"({"port":65536})"},
      {"/api/port", R"({"port":0})"},
      {"/api/port", R"({"port":"8080"})"},
      {"/api/port", R"({"port":50000.0})"},
      {"/api/port", R"({"port":-50000})"},
      {"/api/port", R"({"port":+50000})"},
      {"/api/port", R"({"port":050000})"},
      {"/api/port", R"({"port":5e4})"},
      {"/api/port", R"({"port":4294967346})"},
      {"/api/port", R"({"port":true})"},
      {"/api/port", R"({"port":null})"},
      {"/api/port", R"({"port":50000,"port":50000})"},
      {"/api/port", R"({"port":50000,"extra":1})"},
      {"/api/port", R"({"extra":1,"port":50000})"},
      {"/api/port", R"({"Port":50000})"},
      {"/api/port", R"({"port":50000}x)"},
      {"/api/port", R"({"port":50000}{})"},
      {"/api/port", R"({"port":50000)"},
      {"/api/port", R"([50000])"},
      {"/api/port", "{}"},
      {"/api/port", ""},
      {"/api/lan-port", R"({"port":1023})"},
      {"/api/lan-port", R"({"port":"47821"})"},
      {"/api/autostart", R"({"enabled":true,"enabled":true})"},
      {"/api/autostart", "{}"},
      {"/api/autostart", R"({"enabled":"true"})"},
      {"/api/autostart", R"({"enabled":1})"},
      {"/api/autostart", R"({"enabled":null})"},
      {"/api/autostart", R"({"enabled":True})"},
      {"/api/autostart", R"({"enabled":true} x)"},
      {"/api/autostart", R"({"enabled":true,"x":1})"},
      {"/api/autostart", R"({"on":true})"},
      {"/api/autostart", std::string("{\"enabled\":true}\0", 17)},
      {"/api/autostart", "{\"enabled\xff\":true}"},
      {"/api/autostart", "{\"enabled\xc0\xae\":true}"},
      {"/api/tools/pen", R"({"enabled":false,"enabled":false})"},
      {"/api/tools/pen", R"({"enabled":"false"})"},
      {"/api/tools/pen", R"({"enabled":false}})"},
      {"/api/tools/pen", "{}"},
      {"/api/key/regenerate", R"({"a":1})"},
      {"/api/key/regenerate", "{} {}"},
      {"/api/key/regenerate", "[]"},
      {"/api/key/regenerate", "{"},
      {"/api/key/regenerate", "null"},
      {"/api/key/regenerate", ""},
      {"/api/keys", R"({"tool":"pen","action":"clear"})"},
      {"/api/keys", R"({"tool":"pen","action":"clear","key":)" + shiftOnly + "}"},
      {"/api/keys",
       R"({"tool":"pen","action":"clear","key":{"ctrl":false,"alt":false,"shift":false,"win":true,"vk":65}})"},
      {"/api/keys",
       R"({"tool":"pen","action":"clear","key":{"ctrl":true,"alt":false,"shift":false,"win":false,"vk":16}})"},
      {"/api/keys",
       R"({"tool":"pen","action":"clear","key":{"ctrl":true,"alt":false,"shift":false,"vk":65}})"},
      {"/api/keys",
       R"({"tool":"pen","action":"clear","key":{"ctrl":true,"alt":false,"shift":false,"win":false,"vk":65,"x":1}})"},
      {"/api/keys", R"({"tool":"pen","action":"clear","key":"Ctrl+A"})"},
      {"/api/keys", R"({"tool":"pen","action":"clear","key":false})"},
      {"/api/keys", R"({"tool":"pen","tool":"pen","action":"clear","key":null})"},
      {"/api/keys", R"({"tool":"pen","action":"clear","key":null,"key":null})"},
      {"/api/keys", R"({"tool":"pen","action":"clear","key":null,"extra":0})"},
      {"/api/keys", R"({"tool":"app","action":"clear","key":)" + ctrlA + "}"},
      {"/api/keys", R"({"tool":"Pen","action":"clear","key":null})"},
      {"/api/keys", R"({"tool":"pen","action":"bad id","key":null})"},
      {"/api/keys", R"({"tool":1,"action":"clear","key":null})"},
      {"/api/keys", R"({"tool":"\ud800","action":"clear","key":null})"},
      {"/api/keys", R"({"tool":"pen\u0000","action":"clear","key":null})"},
      {"/api/keys", "{\"tool\":\"pe\xed\xa0\x80n\",\"action\":\"clear\",\"key\":null}"},
      {"/api/keys", "{\"tool\":\"pen\",\"action\":\"cle\xc3\",\"key\":null}"},
      {"/api/keys", R"({"tool":"pen","action":"clear","key":null}])"},
      {"/api/test/press", R"({"tool":"pen","action":"clear","key":null})"},
      {"/api/test/press", R"({"tool":"pen"})"},
      {"/api/test/press", R"({"tool":"pen","action":""})"},
      {"/api/test/press", R"({"tool":"pen","action":"clear","extra":true})"},
      {"/api/test/press", R"({"tool":"pen","action":"clear"},)"},
      {"/api/port", std::string(4097, ' '), "413 Content Too Large"},
      {"/api/keys", R"({"tool":"pen","action":"clear","key":null})" + std::string(4060, ' '),
       "413 Content Too Large"},
  };
  struct Framed {
    std::string name;
    std::string text;
    std::string status = "400 Bad Request";
  };
  std::vector<Framed> framed = {
      {"bad chunk size", chunkedText("/api/autostart", "zz\r\n{}\r\n0\r\n\r\n")},
      {"empty chunk size", chunkedText("/api/autostart", "\r\n{}\r\n0\r\n\r\n")},
      {"chunk shorter than its data",
       chunkedText("/api/autostart", "5\r\n{\"enabled\":true}\r\n0\r\n\r\n")},
      {"chunk without CRLF", chunkedText("/api/autostart", "2\r\n{}XX0\r\n\r\n")},
      {"bad trailer", chunkedText("/api/autostart", "2\r\n{}\r\n0\r\nno colon\r\n\r\n")},
      {"never ends", chunkedText("/api/autostart", "10\r\n{\"enabled\":true}\r\n")},
      {"chunks above 4096",
       chunkedText("/api/autostart", "1000\r\n" + std::string(4096, ' ') + "\r\n1\r\n \r\n0\r\n\r\n"),
       "413 Content Too Large"},
      {"huge chunk size", chunkedText("/api/autostart", "ffffffffffffffffff\r\n"),
       "413 Content Too Large"},
      {"length and chunked",
       "POST /api/autostart HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
           "\r\nContent-Type: application/json\r\nContent-Length: 16\r\n"
           "Transfer-Encoding: chunked\r\n\r\n{\"enabled\":true}"},
      {"body shorter than its length",
       "POST /api/autostart HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
           "\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n{\"enabled\":true}"},
  };
  for (const Row& row : bodies) framed.push_back({row.path + " " + row.body, postText(row.path, row.body), row.status});

  const std::shared_ptr<const State> published = currentState(hub());
  for (const Framed& row : framed) {
    SCOPED_TRACE(row.name);
    const test::Response response = send(row.text);
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(settingsBytes(), original_);
    EXPECT_FALSE(registry_.valuePresent());
    EXPECT_EQ(currentState(hub()), published) << "nothing was published";
  }
}

}  // namespace
}  // namespace dorivo
