/*
 * Drives the hub's event streams end to end through a test server, and checks the exact bytes each
 * client receives. Clients send a GET on the events path with a tool's origin host. Broadcasts go
 * through broadcastAction on the hub. The registry is inspected directly, under its lock, to read
 * pending queues. The fixture writes six tools so that both the per-tool limit and the overall
 * stream limit can be reached. Several tests hold a stream's send right to block its own thread,
 * then release it and watch what that thread sends afterwards.
 */
#include "hub/event_streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hub/hub.h"
#include "hub/hub_test_server.h"
#include "platform/system.h"

namespace dorivo {
namespace {

namespace fs = std::filesystem;

// Every accepted stream starts with exactly these bytes. Tests therefore compare whole received
// text against kOpening plus the events they expect.
const std::string kOpening = std::string(kEventStreamHead) + std::string(kToolRetryLine);

// Builds the wire form of one action event with the action inserted as given, so the ink case
// writes its escaped quote into the expected text by hand.
std::string actionEvent(std::string_view action) {
  return "event: action\ndata: {\"action\":\"" + std::string(action) + "\"}\n\n";
}

// Tools pen, ink and four more, each with the action "next".
class EventStreamTest : public ::testing::Test {
 protected:
  // Limits default to the registry's own, and ShortKeepTest passes a shorter keep interval. Six
  // tools give the limit test four tools to fill with four streams each, plus spare tools for the
  // refused and reopened streams.
  explicit EventStreamTest(StreamLimits limits = {})
      : server_(
            [](const fs::path& tools) {
              for (const char* id : {"pen", "ink", "t1", "t2", "t3", "t4"}) {
                test::writeTool(tools, id, {"next"});
              }
            },
            {}, limits) {}

  // Opens a stream and waits for its head and retry line.
  std::unique_ptr<test::TestClient> openStream(std::string_view tool) {
    // Reads nothing back, so callers that expect a refusal can read the whole response themselves.
    auto client = std::make_unique<test::TestClient>(server_.port());
    client->send("GET /__vaskel/events HTTP/1.1\r\nHost: " + server_.originHost(tool) + "\r\n\r\n");
    return client;
  }
  std::unique_ptr<test::TestClient> openedStream(std::string_view tool) {
    auto client = openStream(tool);
    // Uses EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
    // returns a value. On failure the received text is printed and the client is still returned.
    EXPECT_TRUE(client->readUntil(kOpening)) << client->received;
    return client;
  }
  // Indexes the registry's current list; at() throws if fewer streams than the index are
  // registered.
  std::shared_ptr<EventStream> registered(std::size_t index) {
    return server_.hub().streams.all().at(index);
  }
  // Waits until the registry holds `count` streams (a closed stream is removed by its thread).
  bool waitForCount(std::size_t count) { return server_.waitForStreamCount(count); }

  test::HubTestServer server_;
};

TEST_F(EventStreamTest, OpensWithTheExactHeadAndRetryLine) {
  // Pins the head at 159 bytes, so any change to the response headers shows up here. A stream
  // counts as registered once its opening has been read.
  EXPECT_EQ(kEventStreamHead.size(), 159u);
  auto client = openedStream("pen");
  EXPECT_EQ(client->received, kOpening);
  EXPECT_EQ(server_.streamCount(), 1u);
}

// Two pen streams and one ink stream are open. The broadcast to nobody matches no stream and must
// be dropped. Each pen client must get next, then last, in order, and nothing meant for ink. The
// ink client's single event shows the quote in its action escaped inside the JSON string.
TEST_F(EventStreamTest, ActionsReachEveryStreamOfTheToolAndNoOther) {
  auto pen1 = openedStream("pen");
  auto pen2 = openedStream("pen");
  auto ink = openedStream("ink");
  broadcastAction(server_.hub(), "pen", "next");
  broadcastAction(server_.hub(), "ink", "a\"b");
  broadcastAction(server_.hub(), "nobody", "next");
  broadcastAction(server_.hub(), "pen", "last");
  const std::string penEvents = actionEvent("next") + actionEvent("last");
  for (auto* client : {pen1.get(), pen2.get()}) {
    ASSERT_TRUE(client->readUntil(penEvents, 5000, kOpening.size()));
    EXPECT_EQ(client->received, kOpening + penEvents);
  }
  ASSERT_TRUE(ink->readUntil("\n\n", 5000, kOpening.size()));
  EXPECT_EQ(ink->received, kOpening + "event: action\ndata: {\"action\":\"a\\\"b\"}\n\n");
}

// Each row must be refused with Connection: close and the strict content policy, and none may
// register a stream. HEAD and POST get 405 with an Allow of GET and an empty body. A GET carrying
// a body, chunked framing or a second pipelined request gets 400 with a text body.
TEST_F(EventStreamTest, RefusesWhatIsNotAPlainGet) {
  struct Row {
    std::string_view name;
    std::string request;  // after the request line's method and target
    std::string_view status;
  };
  const std::string host = "Host: " + server_.originHost("pen") + "\r\n";
  const std::vector<Row> rows = {
      {"HEAD", "HEAD /__vaskel/events HTTP/1.1\r\n" + host + "\r\n", "405 Method Not Allowed"},
      {"POST", "POST /__vaskel/events HTTP/1.1\r\n" + host + "\r\n", "405 Method Not Allowed"},
      {"body", "GET /__vaskel/events HTTP/1.1\r\n" + host + "Content-Length: 1\r\n\r\nx",
       "400 Bad Request"},
      {"chunked", "GET /__vaskel/events HTTP/1.1\r\n" + host +
                      "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400 Bad Request"},
      {"pipelined", "GET /__vaskel/events HTTP/1.1\r\n" + host + "\r\nGET / HTTP/1.1\r\n" + host +
                        "\r\n", "400 Bad Request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test::Response response = test::parseResponse(test::roundTrip(server_.port(), row.request));
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.header("Connection"), "close");
    EXPECT_EQ(response.header("Content-Security-Policy"), "default-src 'none'");
    if (row.status.starts_with("405")) {
      EXPECT_EQ(response.header("Allow"), "GET");
      EXPECT_EQ(response.header("Content-Length"), "0");
      EXPECT_EQ(response.body, "");
    } else {
      EXPECT_EQ(response.body, "400 Bad Request\n");
    }
  }
  EXPECT_EQ(server_.streamCount(), 0u);
}

// Four pen streams fill that tool, so a fifth is answered 503. Three more tools at four each bring
// the total to sixteen. A seventeenth stream on t3, a tool with none yet, is refused too, which
// shows the overall cap separately from the per-tool one.
TEST_F(EventStreamTest, RegistryAllowsFourPerToolAndSixteenInAll) {
  std::vector<std::unique_ptr<test::TestClient>> open;
  for (int i = 0; i < 4; ++i) open.push_back(openedStream("pen"));
  auto fifth = openStream("pen");
  ASSERT_TRUE(fifth->readToEnd());
  EXPECT_EQ(test::parseResponse(fifth->received).status, "503 Service Unavailable");

  for (const char* tool : {"ink", "t1", "t2"}) {
    for (int i = 0; i < 4; ++i) open.push_back(openedStream(tool));
  }
  EXPECT_EQ(server_.streamCount(), 16u);
  auto seventeenth = openStream("t3");
  ASSERT_TRUE(seventeenth->readToEnd());
  EXPECT_EQ(test::parseResponse(seventeenth->received).status, "503 Service Unavailable");

  // A stream that ends frees its place.
  open.front()->close();
  // The stream ends only when its thread notices the closed client, so the test waits for the
  // count to drop before reopening.
  ASSERT_TRUE(waitForCount(15));
  auto again = openedStream("t3");
  EXPECT_EQ(server_.streamCount(), 16u);
}

TEST_F(EventStreamTest, AnythingThePageSendsEndsTheStream) {
  auto client = openedStream("pen");
  // A single byte from the page is enough: the server closes the connection and the stream's
  // thread removes it from the registry.
  client->send("x");
  EXPECT_TRUE(client->readToEnd());
  EXPECT_TRUE(waitForCount(0));
}

TEST_F(EventStreamTest, APageThatDoesNotReadIsCutOffAtSixtyFourPending) {
  auto client = openedStream("pen");
  std::shared_ptr<EventStream> stream = registered(0);
  // Holding the send right keeps the stream's thread from flushing, as a stuck socket would.
  ASSERT_TRUE(acquireSendRight(*stream, platform::tickMs() + 5000));
  // While the right is held, 64 broadcasts sit in pending and the stream stays open. The 65th
  // exceeds the limit and marks the stream closed.
  for (int i = 0; i < 64; ++i) broadcastAction(server_.hub(), "pen", "next");
  EXPECT_FALSE(stream->closed.load());
  {
    // Reads pending under the registry lock, the same lock the broadcasters take.
    EventStreamRegistry::Lock guard(server_.hub().streams);
    EXPECT_EQ(stream->pending.size(), 64u);
  }
  broadcastAction(server_.hub(), "pen", "next");
  EXPECT_TRUE(stream->closed.load());
  releaseSendRight(*stream);
  EXPECT_TRUE(client->readToEnd());
  EXPECT_EQ(client->received, kOpening);  // nothing queued goes out once it is closed
  EXPECT_TRUE(waitForCount(0));
}

// While this test holds the right, a second acquire with a 50 ms deadline must fail. The holder's
// direct sendOnStream goes out first, and the queued broadcast follows only after the release, so
// the order on the wire is relay, then action.
TEST_F(EventStreamTest, SendRightIsSharedWithOtherWriters) {
  auto client = openedStream("pen");
  std::shared_ptr<EventStream> stream = registered(0);
  ASSERT_TRUE(acquireSendRight(*stream, platform::tickMs() + 5000));
  // Another writer waits for the right, and gives up at its deadline.
  EXPECT_FALSE(acquireSendRight(*stream, platform::tickMs() + 50));
  broadcastAction(server_.hub(), "pen", "queued");
  ASSERT_TRUE(sendOnStream(*stream, "event: relay\ndata: x\n\n", platform::tickMs() + 5000));
  releaseSendRight(*stream);
  const std::string expected = "event: relay\ndata: x\n\n" + actionEvent("queued");
  ASSERT_TRUE(client->readUntil(expected, 5000, kOpening.size()));
  EXPECT_EQ(client->received, kOpening + expected);
}

// Disabling ink ends its open stream with nothing past the opening, while the pen stream keeps
// working. A new ink stream is then refused with 404. Changing the key ends the pen stream as
// well, and the host captured before the change gets 403.
TEST_F(EventStreamTest, SettingsChangesCloseTheStreamsTheyInvalidate) {
  auto pen = openedStream("pen");
  auto ink = openedStream("ink");
  server_.changeSettings([](Settings& settings) { settings.tools["ink"] = false; });
  EXPECT_TRUE(ink->readToEnd());
  EXPECT_EQ(ink->received, kOpening);
  EXPECT_TRUE(waitForCount(1));

  // The other tool's stream stays and still gets its events.
  broadcastAction(server_.hub(), "pen", "next");
  EXPECT_TRUE(pen->readUntil(actionEvent("next"), 5000, kOpening.size()));

  // A disabled tool's page can't open a new stream; re-enabling does not reopen the old one.
  auto refused = openStream("ink");
  ASSERT_TRUE(refused->readToEnd());
  EXPECT_EQ(test::parseResponse(refused->received).status, "404 Not Found");

  const std::string oldHost = server_.originHost("pen");
  server_.changeSettings([](Settings& settings) { settings.key = "abcdefghijklmnop"; });
  EXPECT_TRUE(pen->readToEnd());
  EXPECT_TRUE(waitForCount(0));
  EXPECT_EQ(test::request(server_.port(), oldHost, "/__vaskel/events").status, "403 Forbidden");
}

TEST_F(EventStreamTest, RegistrationChecksTheKeyAndToolAgain) {
  // registerToolStream checks the key and tool itself: a wrong key gives Forbidden, an unknown
  // tool gives NotFound, and only a right key with a known tool registers. These streams are made
  // with nullptr and are only registered and removed, never read by a client.
  auto stream = std::make_shared<EventStream>(nullptr, "pen");
  EXPECT_EQ(registerToolStream(server_.hub(), stream, "wrong"), Status::Forbidden);
  auto unknown = std::make_shared<EventStream>(nullptr, "nope");
  EXPECT_EQ(registerToolStream(server_.hub(), unknown, server_.key()), Status::NotFound);
  EXPECT_EQ(registerToolStream(server_.hub(), stream, server_.key()), Status::Ok);
  unregisterToolStream(server_.hub(), *stream);
  EXPECT_EQ(server_.streamCount(), 0u);
}

TEST_F(EventStreamTest, ShutdownClosesStreamsAndRefusesNewOnes) {
  auto first = openedStream("pen");
  auto second = openedStream("ink");
  // closeAllStreams ends both open streams and leaves the registry refusing. A later request
  // therefore gets 503 even though no limit has been reached.
  closeAllStreams(server_.hub());
  EXPECT_TRUE(first->readToEnd());
  EXPECT_TRUE(second->readToEnd());
  EXPECT_EQ(server_.streamCount(), 0u);
  auto late = openStream("pen");
  ASSERT_TRUE(late->readToEnd());
  EXPECT_EQ(test::parseResponse(late->received).status, "503 Service Unavailable");
  server_.stop();
}

TEST_F(EventStreamTest, StoppingTheListenerEndsOpenStreams) {
  auto client = openedStream("pen");
  server_.stop();  // closes the streams, then joins every connection thread
  EXPECT_TRUE(client->readToEnd());
}

class ShortKeepTest : public EventStreamTest {
 protected:
  // A 100 ms keep interval makes the idle keep comment observable well within the read timeout.
  ShortKeepTest() : EventStreamTest(StreamLimits{.keepMs = 100}) {}
};

TEST_F(ShortKeepTest, IdleStreamGetsKeepCommentsInItsOwnRhythm) {
  auto client = openedStream("pen");
  const std::string keep(kKeepComment);
  // Two keep comments in a row show they repeat while the stream is idle. After an action event, a
  // keep comment still follows on its own schedule.
  ASSERT_TRUE(client->readUntil(keep + keep, 5000, kOpening.size()));
  broadcastAction(server_.hub(), "pen", "next");
  ASSERT_TRUE(client->readUntil(actionEvent("next"), 5000, kOpening.size()));
  ASSERT_TRUE(client->readUntil(actionEvent("next") + keep, 5000, kOpening.size()));
}

// Uses default limits and real time. The first keep comment must take at least 24 s, which leaves
// slack for timer jitter, and nothing else may arrive before it.
TEST_F(EventStreamTest, IdleStreamKeepsEveryTwentyFiveSecondsSlow) {
  auto client = openedStream("pen");
  const std::uint64_t opened = platform::tickMs();
  ASSERT_TRUE(client->readUntil(kKeepComment, 30000, kOpening.size()));
  const std::uint64_t waited = platform::tickMs() - opened;
  EXPECT_GE(waited, 24000u);
  EXPECT_EQ(client->received, kOpening + std::string(kKeepComment));
}

// Three writers send 600 broadcasts in all while another thread disables pen. Every client must
// see its stream end.
TEST_F(EventStreamTest, ManyWritersAndClosersAtOnce) {
  // Races between the stream threads, broadcasters and closers, for ThreadSanitizer.
  std::vector<std::unique_ptr<test::TestClient>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(openedStream("pen"));
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([this] {
      for (int i = 0; i < 200; ++i) broadcastAction(server_.hub(), "pen", "next");
    });
  }
  std::thread closer([this] {
    server_.changeSettings([](Settings& settings) { settings.tools["pen"] = false; });
  });
  for (auto& writer : writers) writer.join();
  closer.join();
  for (auto& client : clients) {
    EXPECT_TRUE(client->readToEnd());
    // Whatever arrived is whole events.
    const std::string events = client->received.substr(kOpening.size());
    std::string expected;
    while (expected.size() < events.size()) expected += actionEvent("next");
    EXPECT_EQ(events, expected);
  }
  EXPECT_TRUE(waitForCount(0));
}

}  // namespace
}  // namespace dorivo
