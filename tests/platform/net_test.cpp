#include "platform/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/temp_folder.h"

namespace dorivo::platform {
namespace {

class Net : public ::testing::Test {
 protected:
  UniqueSocket listen(bool ipv6 = false) {
    SystemError error;
    UniqueSocket socket = openListenSocket(0, ipv6, kLoopbackIpv4, error);
    EXPECT_TRUE(socket.valid()) << error.code;
    return socket;
  }
  UniqueSocket connect(const UniqueSocket& listening) {
    SystemError error;
    UniqueSocket socket = connectLoopback(boundPort(listening), false, error);
    EXPECT_TRUE(socket.valid()) << error.code;
    return socket;
  }
  UniqueSocket accept(const UniqueSocket& listening) {
    EXPECT_EQ(waitReadable(listening, 5000), Readiness::Ready);
    SystemError error;
    PeerAddress peer;
    UniqueSocket socket = acceptConnection(listening, peer, error);
    EXPECT_TRUE(socket.valid()) << error.code;
    EXPECT_EQ(peer.ipv4, kLoopbackIpv4);
    return socket;
  }
  std::string receiveAll(const UniqueSocket& socket, std::size_t count) {
    std::string received;
    while (received.size() < count) {
      if (waitReadable(socket, 5000) != Readiness::Ready) break;
      char piece[65536];
      const std::ptrdiff_t got = receiveSome(socket, piece, sizeof piece);
      if (got == kWouldBlock) continue;
      if (got <= 0) break;
      received.append(piece, static_cast<std::size_t>(got));
    }
    return received;
  }
};

TEST_F(Net, GatheredSendArrivesWholeAndInOrderThroughAFullWindow) {
  UniqueSocket listening = listen();
  UniqueSocket client = connect(listening);
  UniqueSocket server = accept(listening);
  const std::string a(3 << 20, 'a');
  const std::string b = "middle";
  const std::string c(1 << 20, 'c');
  std::string received;
  std::thread reader([&] { received = receiveAll(client, a.size() + b.size() + c.size()); });
  const std::string_view pieces[] = {a, "", b, c};
  EXPECT_TRUE(sendAll(server, pieces, 5000, UINT64_MAX));
  reader.join();
  EXPECT_TRUE(received == a + b + c);
}

TEST_F(Net, SendingToAPeerThatStopsReadingFailsAfterTheStallLimit) {
  UniqueSocket listening = listen();
  UniqueSocket client = connect(listening);
  UniqueSocket server = accept(listening);
  const std::string big(64 << 20, 'x');
  const std::string_view piece = big;
  const std::uint64_t start = tickMs();
  EXPECT_FALSE(sendAll(server, std::span(&piece, 1), 150, UINT64_MAX));
  EXPECT_GE(tickMs() - start, 150u);
  const std::uint64_t deadlineStart = tickMs();
  EXPECT_FALSE(sendAll(server, std::span(&piece, 1), 5000, tickMs() + 100));
  EXPECT_LT(tickMs() - deadlineStart, 2000u);
}

TEST_F(Net, GatheredSendOfManyPiecesKeepsTheirOrderThroughAFullWindow) {
  UniqueSocket listening = listen();
  UniqueSocket client = connect(listening);
  UniqueSocket server = accept(listening);
  // More pieces than a head and a body, each large enough that sends stop in the middle of one.
  std::vector<std::string> texts;
  std::vector<std::string_view> pieces;
  std::string expected;
  for (int i = 0; i < 21; ++i) texts.push_back(std::string((i % 5) * 300000 + 1, static_cast<char>('a' + i)));
  for (const std::string& text : texts) {
    pieces.push_back(text);
    expected += text;
  }
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the window fill first
    received = receiveAll(client, expected.size());
  });
  EXPECT_TRUE(sendAll(server, pieces, 5000, UINT64_MAX));
  reader.join();
  EXPECT_TRUE(received == expected);
}

// sendFile: the head, then the file, whole and in order, through a window that fills; a file
// that ends before the size it was given ends the answer short after what it had.
TEST_F(Net, SendFileSendsTheHeadThenTheFileOrStopsWhereTheFileEnds) {
  test::TempFolder folder;
  struct Row {
    const char* name;
    std::size_t bytes;       // in the file
    std::size_t announced;   // the size sendFile is told
  };
  const Row rows[] = {
      {"empty", 0, 0},
      {"small", 10, 10},
      {"pieces", 100000, 100000},
      {"window", 5 << 20, 5 << 20},  // more than the loopback buffers hold at once
      {"shrank", 100000, 300000},
      {"shrank to nothing", 0, 70000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string content(row.bytes, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('A' + (i * 7 + i / 1000) % 26);
    const std::filesystem::path path = folder / row.name;
    {
      SystemError error;
      File created = File::createNew(path, error);
      ASSERT_TRUE(created.isOpen()) << error.code;
      ASSERT_TRUE(created.writeAll(content.data(), content.size()));
    }
    SystemError error;
    File file = File::openRead(path, error);
    ASSERT_TRUE(file.isOpen()) << error.code;

    UniqueSocket listening = listen();
    UniqueSocket client = connect(listening);
    UniqueSocket server = accept(listening);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(row.announced) + "\r\n\r\n";
    std::string received;
    std::thread reader([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      received = receiveAll(client, head.size() + row.announced);
    });
    const bool whole = sendFile(server, head, file, row.announced, 5000, UINT64_MAX);
    // What was sent must arrive without a later send to push it: only the end of the stream
    // follows, and only for an answer cut short.
    if (!whole) server.reset();
    reader.join();
    EXPECT_EQ(whole, row.bytes == row.announced);
    EXPECT_EQ(received.size(), head.size() + row.bytes);
    EXPECT_TRUE(received == head + content);
  }
}

// sendfile has no flag against SIGPIPE: a peer that goes away before the file or in the middle
// of it must cost only the send, never the process. Once the reset has been reported (here to a
// receive; in a busy server it can also vanish inside a sendfile call that still moved bytes),
// the next write to the socket meets a broken pipe.
TEST_F(Net, SendFileToAPeerThatGoesAwayFailsAndTheProcessLivesOn) {
  test::TempFolder folder;
  const std::string content(16 << 20, 'g');
  {
    SystemError error;
    File created = File::createNew(folder / "file", error);
    ASSERT_TRUE(created.isOpen()) << error.code;
    ASSERT_TRUE(created.writeAll(content.data(), content.size()));
  }
  struct Row {
    std::size_t readFirst;    // what the peer reads before it resets the connection
    bool resetSeenFirst;      // the server has already been told of the reset
    std::string_view head;
  };
  const Row rows[] = {
      {0, true, ""},
      {0, false, "head\r\n\r\n"},
      {200000, false, "head\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.readFirst);
    UniqueSocket listening = listen();
    UniqueSocket client = connect(listening);
    UniqueSocket server = accept(listening);
    std::thread reader([&] {
      if (row.readFirst > 0) receiveAll(client, row.readFirst);
      setAbortiveClose(client);
      client.reset();
    });
    if (row.readFirst == 0) reader.join();
    if (row.resetSeenFirst) {
      ASSERT_EQ(waitReadable(server, 5000), Readiness::Ready);
      char byte;
      EXPECT_LE(receiveSome(server, &byte, 1), 0);  // the reset (Wine: an orderly end)
    }
    SystemError error;
    File file = File::openRead(folder / "file", error);
    ASSERT_TRUE(file.isOpen()) << error.code;
    EXPECT_FALSE(sendFile(server, row.head, file, content.size(), 5000, UINT64_MAX));
    if (reader.joinable()) reader.join();
  }
}

TEST_F(Net, SendFileToAPeerThatStopsReadingFailsAfterTheStallLimit) {
  test::TempFolder folder;
  const std::string content(32 << 20, 'f');
  {
    SystemError error;
    File created = File::createNew(folder / "big", error);
    ASSERT_TRUE(created.isOpen()) << error.code;
    ASSERT_TRUE(created.writeAll(content.data(), content.size()));
  }
  UniqueSocket listening = listen();
  UniqueSocket client = connect(listening);
  UniqueSocket server = accept(listening);
  SystemError error;
  File file = File::openRead(folder / "big", error);
  ASSERT_TRUE(file.isOpen()) << error.code;
  const std::uint64_t start = tickMs();
  EXPECT_FALSE(sendFile(server, "head\r\n\r\n", file, content.size(), 150, UINT64_MAX));
  EXPECT_GE(tickMs() - start, 150u);
}

TEST_F(Net, EndOfStreamErrorsAndHalfClose) {
  UniqueSocket listening = listen();
  UniqueSocket client = connect(listening);
  UniqueSocket server = accept(listening);
  char byte;
  EXPECT_EQ(receiveSome(server, &byte, 1), kWouldBlock);  // accepted sockets never block
  EXPECT_EQ(waitReadable(server, 50), Readiness::TimedOut);
  EXPECT_TRUE(shutdownSend(client));
  EXPECT_EQ(waitReadable(server, 5000), Readiness::Ready);
  EXPECT_EQ(receiveSome(server, &byte, 1), 0);
  // The server can still answer the half-closed peer.
  const std::string_view answer = "ok";
  EXPECT_TRUE(sendAll(server, std::span(&answer, 1), 1000, UINT64_MAX));
  EXPECT_EQ(receiveAll(client, 2), "ok");
}

TEST_F(Net, AbortiveCloseResetsThePeer) {
  UniqueSocket listening = listen();
  UniqueSocket client = connect(listening);
  UniqueSocket server = accept(listening);
  EXPECT_TRUE(setAbortiveClose(server));
  server.reset();
  EXPECT_EQ(waitReadable(client, 5000), Readiness::Ready);
  char byte;
  // Linux and Windows report the reset as an error; Wine 8 closes without the reset and gives an
  // orderly end. Either way the peer learns at once that the connection is gone.
  EXPECT_LE(receiveSome(client, &byte, 1), 0);
}

TEST_F(Net, APortInUseIsRefusedWithTheAddressInUseCode) {
  UniqueSocket first = listen();
  SystemError error;
  UniqueSocket second = openListenSocket(boundPort(first), false, kLoopbackIpv4, error);
  EXPECT_FALSE(second.valid());
  EXPECT_EQ(windowsSocketCode(error), kWsaeAddrInUse);
}

TEST_F(Net, Ipv6ListenerIsLoopbackOnlyAndV6Only) {
  SystemError error;
  UniqueSocket six = openListenSocket(0, true, 0, error);
  if (!six) GTEST_SKIP() << "no [::1] here";
  const std::uint16_t port = boundPort(six);
  ASSERT_NE(port, 0);
  // V6ONLY: the IPv4 port stays free for the 127.0.0.1 socket.
  UniqueSocket four = openListenSocket(port, false, kLoopbackIpv4, error);
  EXPECT_TRUE(four.valid());
  UniqueSocket client = connectLoopback(port, true, error);
  ASSERT_TRUE(client.valid());
  EXPECT_EQ(waitReadable(six, 5000), Readiness::Ready);
  PeerAddress peer;
  EXPECT_TRUE(acceptConnection(six, peer, error).valid());
  EXPECT_TRUE(peer.ipv6);
}

TEST(Event, ManualStaysSetAutoReleasesOneWait) {
  Event manual(Event::Reset::Manual);
  Event automatic(Event::Reset::Auto);
  ASSERT_TRUE(manual.valid());
  ASSERT_TRUE(automatic.valid());
  EXPECT_FALSE(manual.wait(0));
  manual.set();
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(manual.wait(10));
  manual.reset();
  EXPECT_FALSE(manual.wait(10));
  automatic.set();
  automatic.set();
  EXPECT_TRUE(automatic.wait(0));
  EXPECT_FALSE(automatic.wait(10));
  Event moved = std::move(automatic);
  EXPECT_FALSE(automatic.valid());
  moved.set();
  EXPECT_TRUE(moved.wait(0));
}

TEST(Event, ASetFromAnotherThreadWakesTheWait) {
  Event event(Event::Reset::Auto);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.set();
  });
  EXPECT_TRUE(event.wait(kInfinite));
  setter.join();
}

TEST_F(Net, WaitForAnyReportsEventsFirstThenSockets) {
  UniqueSocket listening = listen();
  Event stop(Event::Reset::Manual);
  Event wake(Event::Reset::Auto);
  Event* events[] = {&stop, &wake};
  // Two connections already pending before the watch exists: both are reported, one by one.
  UniqueSocket first = connect(listening);
  UniqueSocket second = connect(listening);
  SocketWatch watch(listening, Watch::Accept);
  ASSERT_TRUE(watch.valid());
  SocketWatch* watches[] = {&watch};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(waitForAny(events, watches, 5000), 2);
    SystemError error;
    EXPECT_TRUE(watch.takeReady(error));
    EXPECT_FALSE(error);
    PeerAddress peer;
    EXPECT_TRUE(acceptConnection(listening, peer, error).valid());
  }
  EXPECT_EQ(waitForAny(events, watches, 30), kWaitTimedOut);
  wake.set();
  EXPECT_EQ(waitForAny(events, watches, 5000), 1);
  EXPECT_EQ(waitForAny(events, watches, 30), kWaitTimedOut);  // consumed
  stop.set();
  UniqueSocket third = connect(listening);
  EXPECT_EQ(waitForAny(events, watches, 5000), 0);
  EXPECT_EQ(waitForAny(events, watches, 5000), 0);  // manual: still set
}

TEST_F(Net, AReadWatchSeesDataAndThePeerClosing) {
  UniqueSocket listening = listen();
  UniqueSocket client = connect(listening);
  UniqueSocket server = accept(listening);
  Event wake(Event::Reset::Auto);
  Event* events[] = {&wake};
  SocketWatch watch(server, Watch::ReadOrClose);
  ASSERT_TRUE(watch.valid());
  SocketWatch* watches[] = {&watch};
  EXPECT_EQ(waitForAny(events, watches, 30), kWaitTimedOut);
  wake.set();
  EXPECT_EQ(waitForAny(events, watches, 5000), 0);
  client.reset();
  EXPECT_EQ(waitForAny(events, watches, 5000), 1);
  SystemError error;
  EXPECT_TRUE(watch.takeReady(error));
}

TEST_F(Net, TheEndIsStillSeenAfterAWaitThatReportedItWithData) {
  UniqueSocket listening = listen();
  UniqueSocket client = connect(listening);
  UniqueSocket server = accept(listening);
  const std::string_view request = "abc";
  ASSERT_TRUE(sendAll(client, std::span(&request, 1), 1000, UINT64_MAX));
  ASSERT_TRUE(shutdownSend(client));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // data and end arrive together
  ASSERT_EQ(waitReadable(server, 5000), Readiness::Ready);
  char piece[8];
  ASSERT_EQ(receiveSome(server, piece, 1), 1);
  ASSERT_EQ(waitReadable(server, 5000), Readiness::Ready);
  ASSERT_EQ(receiveSome(server, piece, 2), 2);
  // The end was reported along with the data; a reader that comes back for more must not wait.
  EXPECT_EQ(waitReadable(server, 3000), Readiness::Ready);
  EXPECT_EQ(receiveSome(server, piece, 1), 0);
}

TEST_F(Net, SendingThroughAFullWindowKeepsTheSocketsReadWatch) {
  UniqueSocket listening = listen();
  UniqueSocket client = connect(listening);
  UniqueSocket server = accept(listening);
  SocketWatch watch(server, Watch::ReadOrClose);
  ASSERT_TRUE(watch.valid());
  const std::string big(16 << 20, 'x');
  std::string received;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the window fills first
    received = receiveAll(client, big.size());
  });
  const std::string_view piece = big;
  EXPECT_TRUE(sendAll(server, std::span(&piece, 1), 5000, tickMs() + 20000, &watch));
  reader.join();
  EXPECT_EQ(received.size(), big.size());
  // The waits for room left the watch's own selection in place: it still sees the page go.
  client.reset();
  SocketWatch* watches[] = {&watch};
  EXPECT_EQ(waitForAny({}, watches, 5000), 0);
  SystemError error;
  EXPECT_TRUE(watch.takeReady(error));
}

}  // namespace
}  // namespace dorivo::platform
