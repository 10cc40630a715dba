#include "relay/page_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/request.h"
#include "relay/relay_test_support.h"

namespace dorivo {
namespace {

using test::RelayTest;

class PageChannelTest : public RelayTest {
 protected:
  std::string channelHead(const std::string& tool = "draw") {
    const std::string host = server().originHost(tool);
    return "POST /__vaskel/channel HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
           "\r\nContent-Type: application/json\r\n";
  }
  test::Response post(std::string_view body, const std::string& tool = "draw") {
    return test::parseResponse(test::roundTrip(
        server().port(), channelHead(tool) + "Content-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + std::string(body)));
  }
};

TEST_F(PageChannelTest, AMessageReachesEveryOpenPageOfTheToolAndNoOther) {
  auto dock = openDock("draw");
  auto view = openDock("draw");
  auto otherTool = openDock("other");

  const test::Response answer = post("{\"from\":\"a\",\"x\":1}\r\n{\"y\":2}");
  EXPECT_EQ(answer.status, "202 Accepted");
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
  EXPECT_EQ(answer.body, R"({"received":2})");
  const std::string wire = "event: channel\ndata: {\"from\":\"a\",\"x\":1}\ndata: {\"y\":2}\n\n";
  EXPECT_TRUE(dock->readUntil(wire));
  EXPECT_TRUE(view->readUntil(wire));
  const std::size_t seen = otherTool->received.size();
  EXPECT_FALSE(otherTool->readUntil("event: channel", 300, seen)) << otherTool->received;

  // Messages keep their order, and the largest one allowed goes through whole.
  const std::string largest(kChannelBodyLimit, 'z');
  EXPECT_EQ(post("first").body, R"({"received":2})");
  EXPECT_EQ(post(largest).body, R"({"received":2})");
  EXPECT_TRUE(dock->readUntil("event: channel\ndata: first\n\nevent: channel\ndata: " + largest +
                              "\n\n"));
}

TEST_F(PageChannelTest, NobodyListeningIsAConflict) {
  const test::Response answer = post("{}");
  EXPECT_EQ(answer.status, "409 Conflict");
  EXPECT_EQ(answer.body, R"({"received":0})");
  // Another tool's open page is no receiver either.
  auto other = openDock("other");
  EXPECT_EQ(post("{}").body, R"({"received":0})");
}

TEST_F(PageChannelTest, Refusals) {
  auto dock = openDock("draw");
  const std::string host = server().originHost("draw");
  const std::string head = "POST /__vaskel/channel HTTP/1.1\r\nHost: " + host + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  struct Row {
    const char* name;
    std::string request;
    std::string status;
  };
  const Row rows[] = {
      {"GET", "GET /__vaskel/channel HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
       "405 Method Not Allowed"},
      {"no Origin", head + json + "Content-Length: 1\r\n\r\nx", "403 Forbidden"},
      {"another tool's Origin",
       head + "Origin: http://" + server().originHost("other") + "\r\n" + json +
           "Content-Length: 1\r\n\r\nx",
       "403 Forbidden"},
      {"Origin with a slash", head + "Origin: http://" + host + "/\r\n" + json +
                                  "Content-Length: 1\r\n\r\nx",
       "403 Forbidden"},
      {"plain text",
       head + "Origin: http://" + host + "\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx",
       "415 Unsupported Media Type"},
      {"64 KiB and one byte", channelHead() + "Content-Length: 65537\r\n\r\n",
       "413 Content Too Large"},
      {"64 KiB and one byte, chunked",
       channelHead() + "Transfer-Encoding: chunked\r\n\r\n10001\r\n" + std::string(65537, 'a') +
           "\r\n0\r\n\r\n",
       "413 Content Too Large"},
      {"broken chunks", channelHead() + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       "400 Bad Request"},
      {"on a plain loopback name",
       "POST /__vaskel/channel HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server().port()) +
           "\r\n\r\n",
       "403 Forbidden"},
      {"on the app origin", "POST /__vaskel/channel HTTP/1.1\r\nHost: " +
                                server().originHost("app") + "\r\n\r\n",
       "404 Not Found"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(test::parseResponse(test::roundTrip(server().port(), row.request)).status,
              row.status);
  }
  EXPECT_EQ(test::parseResponse(test::roundTrip(server().port(), rows[0].request)).header("Allow"),
            "POST");
  EXPECT_FALSE(dock->readUntil("event: channel", 300, dock->received.size())) << dock->received;

  // A switched-off tool has no channel; its pages' streams were closed with it.
  server().changeSettings([](Settings& settings) { settings.tools["draw"] = false; });
  EXPECT_EQ(post("{}").status, "404 Not Found");
}

TEST_F(PageChannelTest, APostThatGetsNoTurnInTimeIsTurnedAway) {
  auto dock = openDock("draw");
  ASSERT_EQ(post("{}").status, "202 Accepted");  // makes the tool's turn
  RelayTurn* turn = relayOf(hub()).channelTurns().find("draw");
  ASSERT_NE(turn, nullptr);
  ASSERT_TRUE(turn->take(std::chrono::milliseconds(0)));  // a delivery in progress
  auto client = std::make_shared<MemoryClient>(std::vector<std::string>{"x"});
  ConnectionLimits limits;
  SocketReader reader(client, limits, nullptr);
  Request request;
  request.method = "POST";
  request.origin = "http://" + server().originHost("draw");
  request.contentType = "application/json";
  request.contentLength = 1;
  handleChannelPost(reader, request, hub(), "draw", currentState(hub())->settings.key,
                    ChannelLimits{.turnMs = 50});
  EXPECT_TRUE(client->sent.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << client->sent;
  // Another tool's messages never wait for this one's.
  auto other = openDock("other");
  EXPECT_EQ(post("{}", "other").status, "202 Accepted");
  turn->giveBack();
  EXPECT_EQ(post("{}").status, "202 Accepted");
}

// A page that stops reading its stream costs a sender at most the delivery time once, then is cut
// off; the pages that read go on receiving.
TEST_F(PageChannelTest, APageThatStopsReadingIsDroppedSlow) {
  auto stalled = openDock("draw");
  auto reading = openDock("draw");
  std::atomic<bool> done{false};
  std::thread drain([&] {
    while (!done.load()) reading->readBytes(reading->received.size() + 1, 100);
  });
  const std::string message(kChannelBodyLimit, 'm');
  std::string last;
  // The stalled page's socket buffers fill after some megabytes; the message that finds them
  // full waits out the delivery time and reaches only the reading page.
  for (int sent = 0; sent < 2000 && last != R"({"received":1})"; ++sent) last = post(message).body;
  EXPECT_EQ(last, R"({"received":1})");
  EXPECT_EQ(post("after").body, R"({"received":1})");
  done = true;
  drain.join();
  EXPECT_TRUE(reading->readUntil("event: channel\ndata: after\n\n"));
  EXPECT_TRUE(stalled->readToEnd(10000));
}

}  // namespace
}  // namespace dorivo
