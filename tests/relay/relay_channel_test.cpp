#include "relay/relay_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/addresses.h"
#include "http/bodies.h"
#include "http/request.h"
#include "relay/relay_test_support.h"
#include "text/text.h"

namespace dorivo {
namespace {

using test::presence;
using test::RelayTest;

std::shared_ptr<EventStream> memoryStream(std::shared_ptr<MemoryClient> client) {
  return std::make_shared<EventStream>(std::move(client), "draw");
}

TEST(RelayMessage, LinesAreFramedAsTheyCame) {
  struct Row {
    const char* name;
    std::string body;
    std::string wire;
  };
  const Row rows[] = {
      {"empty", "", "event: relay\ndata: \n\n"},
      {"one line", R"({"x":1})", "event: relay\ndata: {\"x\":1}\n\n"},
      {"CR LF and LF", "a\r\nb\nc", "event: relay\ndata: a\ndata: b\ndata: c\n\n"},
      {"a lone CR", "a\rb", "event: relay\ndata: a\ndata: b\n\n"},
      {"LF CR is two breaks", "a\n\rb", "event: relay\ndata: a\ndata: \ndata: b\n\n"},
      {"a break at the end", "a\r\n", "event: relay\ndata: a\ndata: \n\n"},
      {"bytes kept", "\x01 \xff\t", "event: relay\ndata: \x01 \xff\t\n\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = std::make_shared<MemoryClient>();
    auto stream = memoryStream(client);
    EXPECT_TRUE(writeRelayMessage({stream}, kToDockEventLine, row.body, nullptr));
    EXPECT_EQ(client->sent, row.wire);
    EXPECT_FALSE(stream->closed.load());
  }
}

TEST(RelayMessage, ASlowReceiverIsDroppedAndTheOthersServed) {
  const std::string body(100000, 'x');
  auto fast = std::make_shared<MemoryClient>();
  auto slow = std::make_shared<MemoryClient>();
  slow->sendRoom = 1000;
  auto fastStream = memoryStream(fast);
  auto slowStream = memoryStream(slow);
  EXPECT_TRUE(writeRelayMessage({slowStream, fastStream}, kToIpadEventLine, body, nullptr, 100));
  EXPECT_EQ(fast->sent, "event: msg\ndata: " + body + "\n\n");
  EXPECT_FALSE(fastStream->closed.load());
  EXPECT_TRUE(slowStream->closed.load());  // it has part of a message: its page must reconnect
}

TEST(RelayMessage, NobodyReceivingIsReported) {
  auto closed = memoryStream(std::make_shared<MemoryClient>());
  closeStream(*closed, false);
  auto failing = std::make_shared<MemoryClient>();
  failing->failSends = true;
  auto failingStream = memoryStream(failing);
  EXPECT_FALSE(writeRelayMessage({closed, failingStream}, kToDockEventLine, "x", nullptr));
  EXPECT_TRUE(failingStream->closed.load());
  EXPECT_FALSE(writeRelayMessage({}, kToDockEventLine, "x", nullptr));
}

TEST(RelayMessage, AWriterHoldingTheSendRightIsWaitedFor) {
  auto client = std::make_shared<MemoryClient>();
  auto stream = memoryStream(client);
  ASSERT_TRUE(acquireSendRight(*stream, kNoDeadline));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client->sent += ": keep\n\n";  // the stream's own writer finishes its event first
    releaseSendRight(*stream);
  });
  EXPECT_TRUE(writeRelayMessage({stream}, kToDockEventLine, "a", nullptr));
  writer.join();
  EXPECT_EQ(client->sent, ": keep\n\nevent: relay\ndata: a\n\n");
}

TEST(RelayMessage, TheEndOfTheSessionStopsADelivery) {
  platform::Event ended(platform::Event::Reset::Manual);
  ended.set();
  auto client = std::make_shared<MemoryClient>();
  auto stream = memoryStream(client);
  EXPECT_FALSE(writeRelayMessage({stream}, kToDockEventLine, "a", &ended));
  // It got nothing, so nothing was lost: its page stays as it is.
  EXPECT_EQ(client->sent, "");
  EXPECT_FALSE(stream->closed.load());
}

// Two messages handed over one after the other. However their deliveries are scheduled, every
// receiver gets them in that order; and a receiver that takes nothing holds up the later message
// only on itself: it reaches the others while the earlier one still waits there.
TEST(RelayMessage, EachReceiverGetsMessagesInTheOrderTheyWereHandedOver) {
  auto firstClient = std::make_shared<MemoryClient>();
  auto secondClient = std::make_shared<MemoryClient>();
  auto first = memoryStream(firstClient);
  auto second = memoryStream(secondClient);
  RelayDelivery a({first, second}, kToDockEventLine, "a");
  RelayDelivery b({first, second}, kToDockEventLine, "b");
  std::size_t bDelivered = 0;
  std::thread later([&] { bDelivered = b.run(nullptr, 10000); });  // runs first, must wait
  EXPECT_EQ(a.run(nullptr, 10000), 2u);
  later.join();
  EXPECT_EQ(bDelivered, 2u);
  const std::string both = "event: relay\ndata: a\n\nevent: relay\ndata: b\n\n";
  EXPECT_EQ(firstClient->sent, both);
  EXPECT_EQ(secondClient->sent, both);
}

TEST(RelayMessage, AReceiverThatTakesNothingHoldsUpOnlyItsOwnMessagesSlow) {
  auto stalledClient = std::make_shared<MemoryClient>();
  stalledClient->sendRoom = 0;
  auto readingClient = std::make_shared<MemoryClient>();
  auto stalled = memoryStream(stalledClient);
  auto reading = memoryStream(readingClient);
  RelayDelivery a({stalled, reading}, kToDockEventLine, "a");
  RelayDelivery b({stalled, reading}, kToDockEventLine, "b");
  std::size_t aDelivered = 0;
  std::thread earlier([&] { aDelivered = a.run(nullptr, 60000); });
  // b waits behind a on the stalled receiver until its own time is up, then closes it; a, stuck
  // there with far more time, ends with it. Both reached the reading receiver, in order.
  EXPECT_EQ(b.run(nullptr, 1500), 1u);
  earlier.join();
  EXPECT_EQ(aDelivered, 1u);
  EXPECT_TRUE(stalled->closed.load());
  EXPECT_FALSE(reading->closed.load());
  EXPECT_EQ(readingClient->sent, "event: relay\ndata: a\n\nevent: relay\ndata: b\n\n");
  EXPECT_EQ(stalledClient->sent, "");
}

// A peer that takes `bytesPerTick` bytes for every `tickMs` since it opened and no more, or
// (bytesPerTick 0) everything at once. Keeps what it took; safe to share between delivering
// threads, which a MemoryClient is not.
class PacedClient final : public Client {
 public:
  explicit PacedClient(std::size_t bytesPerTick = 0, int tickMs = 1)
      : perTick_(bytesPerTick), tickMs_(tickMs) {}
  platform::Readiness waitReadable(int) override { return platform::Readiness::TimedOut; }
  std::ptrdiff_t receive(char*, std::size_t) override { return platform::kWouldBlock; }
  bool send(std::span<const std::string_view>, std::uint64_t, const platform::SocketWatch*) override {
    return false;
  }
  using Client::send;
  std::ptrdiff_t sendSome(std::span<const std::string_view> pieces) override {
    std::lock_guard guard(lock_);
    std::size_t room = static_cast<std::size_t>(-1);
    if (perTick_ != 0) {
      const auto ticks = (std::chrono::steady_clock::now() - opened_) / std::chrono::milliseconds(tickMs_);
      const std::size_t allowed = perTick_ * static_cast<std::size_t>(ticks);
      room = allowed - std::min(allowed, sent_.size());
      if (room == 0) return platform::kWouldBlock;
    }
    const std::size_t before = sent_.size();
    for (std::string_view piece : pieces) {
      const std::size_t part = std::min(piece.size(), room);
      sent_.append(piece.substr(0, part));
      room -= part;
    }
    return static_cast<std::ptrdiff_t>(sent_.size() - before);
  }
  bool shutdownSend() override { return true; }
  bool shutdownBoth() override { return true; }
  bool setAbortiveClose() override { return true; }
  std::string sent() {
    std::lock_guard guard(lock_);
    return sent_;
  }

 private:
  std::mutex lock_;
  const std::size_t perTick_;
  const int tickMs_;
  const std::chrono::steady_clock::time_point opened_ = std::chrono::steady_clock::now();
  std::string sent_;
};

// A receiver that reads, but slower than messages come: each message reaches it well within the
// delivery time, yet only just before the next one, so its senders (each message waits for the
// one before, as a page's do) fall further and further behind, and every other receiver with
// them. Once it has been behind for a delivery's time, across messages, it is cut; the reading
// receiver gets every message, in each sender's order.
TEST(RelayMessage, AReceiverThatStaysBehindIsCutThoughEachMessageArrivesInTimeSlow) {
  constexpr int kDeliveryMs = 1000;
  auto slowClient = std::make_shared<PacedClient>(1024, 20);  // 50 KiB/s
  auto readingClient = std::make_shared<PacedClient>();
  auto slow = std::make_shared<EventStream>(slowClient, "draw");
  auto reading = std::make_shared<EventStream>(readingClient, "draw");
  RelayTurn turn;
  // Two senders, each making a 2 KiB message every 20 ms (200 KiB/s together) for 2.5 s and
  // sending them one after another; one that falls behind sends at once what is due.
  std::atomic<int> undelivered{0};
  const auto sender = [&](char name) {
    const auto begin = std::chrono::steady_clock::now();
    for (int n = 0;; ++n) {
      const auto due = begin + n * std::chrono::milliseconds(20);
      if (due - begin > std::chrono::milliseconds(2500)) return;
      std::this_thread::sleep_until(due);
      const std::string body = std::string(1, name) + std::to_string(n) + " " + std::string(2000, '.');
      if (!turn.take(std::chrono::seconds(10))) return;
      RelayDelivery delivery({slow, reading}, kToDockEventLine, body);
      turn.giveBack();
      if (delivery.run(nullptr, kDeliveryMs) == 0) ++undelivered;
    }
  };
  std::thread a(sender, 'a');
  std::thread b(sender, 'b');
  a.join();
  b.join();

  EXPECT_TRUE(slow->closed.load()) << "a receiver that can't keep up held its senders back";
  EXPECT_FALSE(reading->closed.load());
  EXPECT_EQ(undelivered.load(), 0);
  // Every message of each sender reached the reading receiver, in the order it was sent.
  const std::string received = readingClient->sent();
  std::map<char, int> next{{'a', 0}, {'b', 0}};
  std::size_t at = 0;
  const std::string_view lead = "event: relay\ndata: ";
  while ((at = received.find(lead, at)) != std::string::npos) {
    at += lead.size();
    const char name = received[at];
    const int n = std::stoi(received.substr(at + 1));
    EXPECT_EQ(n, next[name]) << "sender " << name;
    next[name] = n + 1;
  }
  EXPECT_EQ(next['a'], 126);
  EXPECT_EQ(next['b'], 126);
}

TEST(RelayTurnTest, TurnsGoInArrivalOrderAndWaitsHaveALimit) {
  RelayTurn turn;
  ASSERT_TRUE(turn.take(std::chrono::milliseconds(0)));
  std::vector<int> order;
  std::mutex orderLock;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      if (!turn.take(std::chrono::seconds(10))) return;
      {
        std::lock_guard guard(orderLock);
        order.push_back(i);
      }
      turn.giveBack();
    });
    // Each waiter is in the queue before the next one comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_FALSE(turn.take(std::chrono::milliseconds(20)));  // gives up and leaves the queue
  turn.giveBack();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(turn.take(std::chrono::milliseconds(0)));
  turn.giveBack();
}

TEST(RelayTurnTest, TheBudgetHoldsSharesUntilTheyAreGivenBack) {
  const auto in = [](int ms) { return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); };
  RelayTurn turn(100);
  ASSERT_TRUE(turn.takeBytes(60, in(0)));
  EXPECT_FALSE(turn.takeBytes(50, in(20)));  // does not fit before its deadline
  EXPECT_TRUE(turn.takeBytes(40, in(0)));    // fits beside
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    turn.giveBackBytes(60);
  });
  EXPECT_TRUE(turn.takeBytes(50, in(10000)));  // waits for the share given back
  later.join();
  EXPECT_EQ(turn.bytesHeld(), 90u);
  turn.giveBackBytes(90);
  EXPECT_TRUE(turn.takeBytes(150, in(0)));  // larger than the whole budget: alone, it goes
  EXPECT_FALSE(turn.takeBytes(1, in(0)));
  turn.giveBackBytes(150);
  EXPECT_EQ(turn.bytesHeld(), 0u);
}

TEST_F(RelayTest, MessagesAndPresenceBothWays) {
  const std::string cookie = paired();
  auto dock = openDock();
  EXPECT_TRUE(dock->readUntil(presence("ipad", false)));

  auto ipad = openIpad(cookie);
  EXPECT_NE(ipad->received.find("retry: 3000\n\n" + presence("dock", true)), std::string::npos);
  EXPECT_TRUE(dock->readUntil(presence("ipad", true)));
  EXPECT_TRUE(relayStatus(hub()).ipadConnected);

  const test::Response up = ipadPost(cookie, "line 1\r\nline 2");
  EXPECT_EQ(up.status, "202 Accepted");
  EXPECT_EQ(up.body, "{}");
  EXPECT_TRUE(dock->readUntil("event: relay\ndata: line 1\ndata: line 2\n\n"));

  const test::Response down = dockPost(R"({"tool":"pen"})");
  EXPECT_EQ(down.status, "202 Accepted");
  EXPECT_TRUE(ipad->readUntil("event: msg\ndata: {\"tool\":\"pen\"}\n\n"));

  // The dock page goes: the iPad hears it, and messages from the iPad find nobody.
  dock.reset();
  EXPECT_TRUE(ipad->readUntil(presence("dock", false)));
  const test::Response nobody = ipadPost(cookie, "x");
  EXPECT_EQ(nobody.status, "409 Conflict");
  EXPECT_EQ(nobody.body, R"({"dock":false})");

  // Turned off: the dock pages hear that the iPad is gone, and the iPad's stream ends.
  auto again = openDock();
  EXPECT_TRUE(again->readUntil(presence("ipad", true)));
  stopRelay(hub(), EndReason::TurnedOff);
  EXPECT_TRUE(again->readUntil(presence("ipad", false)));
  EXPECT_TRUE(ipad->readToEnd());
  EXPECT_EQ(dockPost("x").body, R"({"ipad":false})");
}

// A dock page that stops reading holds up the iPad's messages to itself only: while an 8 MiB
// message waits on its full socket, the next message reaches the dock that reads, long before
// the stalled one is given up.
TEST_F(RelayTest, ADockThatStopsReadingHoldsUpOnlyTheMessagesToItselfSlow) {
  const std::string cookie = paired();
  auto stalled = openDock();
  auto reading = openDock();
  const auto openDocks = [&] {
    return static_cast<std::ptrdiff_t>(hub().streams.openStreams("draw").size());
  };
  ASSERT_EQ(openDocks(), 2);

  // The reading dock is drained on a thread of its own, which keeps only the tail it searches
  // and notes how many dock streams were open when the small message arrived.
  const std::string big(kRelayBodyLimit, 'b');
  const std::string bigWire = "event: relay\ndata: " + big + "\n\n";
  const std::string small = "event: relay\ndata: after\n\n";
  std::atomic<std::size_t> drained{0};
  std::atomic<bool> smallSeen{false};
  std::atomic<long> openWhenSmallArrived{-1};
  std::atomic<bool> stopDrain{false};
  std::thread drain([&] {
    std::size_t total = 0;
    while (!stopDrain.load() && !smallSeen.load()) {
      reading->readBytes(reading->received.size() + 1, 50);
      if (reading->received.find(small) != std::string::npos) {
        openWhenSmallArrived = openDocks();
        smallSeen = true;
      }
      const std::size_t keep = std::min<std::size_t>(reading->received.size(), small.size());
      total += reading->received.size() - keep;
      reading->received.erase(0, reading->received.size() - keep);
      drained = total + keep;
    }
  });

  // Big messages go out one after another until one is stuck on the stalled dock's full buffers
  // although the reading dock has all of it.
  std::atomic<int> bigsAnswered{0};
  std::atomic<bool> bigRefused{false};
  std::atomic<bool> stopBigs{false};
  std::thread bigs([&] {
    while (!stopBigs.load()) {
      const test::Response answer = ipadPost(cookie, big);
      if (answer.status != "202 Accepted") bigRefused = true;
      ++bigsAnswered;
      if (answer.status != "202 Accepted") return;
    }
  });
  bool stuck = false;
  for (int tries = 0; tries < 400 && !stuck && !bigRefused.load(); ++tries) {
    const int answered = bigsAnswered.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stuck = answered == bigsAnswered.load() &&
            drained.load() >= static_cast<std::size_t>(answered + 1) * bigWire.size();
    // The whole message is at the reading dock, and its sender still waits: give it a moment
    // more to be sure it waits on the stalled dock and not on the answer being written.
    if (stuck) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stuck = answered == bigsAnswered.load();
    }
  }
  stopBigs = true;  // the one under way is the last
  if (!stuck) {
    stopDrain = true;
    bigs.join();
    drain.join();
    FAIL() << "the stalled dock's buffers never filled";
  }

  const test::Response after = ipadPost(cookie, "after");
  stopDrain = true;
  bigs.join();
  drain.join();
  EXPECT_EQ(after.status, "202 Accepted");
  EXPECT_TRUE(smallSeen.load());
  EXPECT_EQ(openWhenSmallArrived.load(), 2) << "the message waited until the stalled dock was given up";
  EXPECT_TRUE(stalled->readToEnd(10000));  // given up in the end: its page must reconnect
}

// Many senders at once, one dock that never reads. The turn is given back before delivery, so
// that dock holds up only the messages to itself; yet every dock that reads gets the messages in
// one and the same order (the order of the turn), each sender's in the order it sent them, and
// each as soon as it is sent, long before the stalled dock is given up.
TEST_F(RelayTest, ConcurrentMessagesKeepOneOrderAtEveryDockWhileAStalledDockHoldsNoneBackSlow) {
  using Clock = std::chrono::steady_clock;
  const std::string cookie = paired();
  auto stalled = openDock();
  std::unique_ptr<test::TestClient> readers[2] = {openDock(), openDock()};

  // Each reading dock is drained on a thread of its own, which notes every small message (one
  // short data line) in the order it came and when, and counts the big ones.
  struct Seen {
    std::mutex lock;
    std::vector<std::pair<std::string, Clock::time_point>> smalls;
    int bigs = 0;
  };
  Seen seen[2];
  std::atomic<bool> stopDrains{false};
  std::vector<std::thread> drains;
  for (int i = 0; i < 2; ++i) {
    drains.emplace_back([&, i] {
      test::TestClient& dock = *readers[i];
      std::size_t scanned = 0;
      while (!stopDrains.load()) {
        dock.readBytes(dock.received.size() + 1, 50);
        std::size_t end;
        while ((end = dock.received.find("\n\n", scanned)) != std::string::npos) {
          const std::string_view event(dock.received.data(), end);
          const std::string_view lead = "event: relay\ndata: ";
          std::lock_guard guard(seen[i].lock);
          if (event.starts_with(lead) && event.size() < 100) {
            seen[i].smalls.emplace_back(std::string(event.substr(lead.size())), Clock::now());
          } else if (event.starts_with(lead)) {
            ++seen[i].bigs;
          }
          dock.received.erase(0, end + 2);
          scanned = 0;
        }
        scanned = dock.received.empty() ? 0 : dock.received.size() - 1;
      }
    });
  }
  const auto bigsAt = [&](int i) {
    std::lock_guard guard(seen[i].lock);
    return seen[i].bigs;
  };

  // Two 8 MiB messages fill the stalled dock's buffers and wait on it; the reading docks have
  // them at once. (Their answers come when the stalled dock is given up, at the edge of the test
  // client's wait, so they are not looked at.)
  const std::string big(kRelayBodyLimit, 'b');
  std::vector<std::thread> bigPosts;
  for (int i = 0; i < 2; ++i) {
    bigPosts.emplace_back([&] { ipadPost(cookie, big); });
  }
  const auto waitStart = Clock::now();
  while ((bigsAt(0) < 2 || bigsAt(1) < 2) && Clock::now() - waitStart < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // (No ASSERT while threads run: they are joined below whatever happens.)
  EXPECT_EQ(bigsAt(0), 2);
  EXPECT_EQ(bigsAt(1), 2);
  EXPECT_EQ(hub().streams.openStreams("draw").size(), 3u) << "the stalled dock took it all";

  // Five senders, twenty messages each, one after another; the LAN listener's slots hold them
  // all at once beside the two waiting messages.
  constexpr int kSenders = 5;
  constexpr int kEach = 20;
  std::mutex postedLock;
  std::map<std::string, Clock::time_point> posted;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int n = 0; n < kEach; ++n) {
        const std::string body = "s" + std::to_string(s) + "-" + std::to_string(n);
        {
          std::lock_guard guard(postedLock);
          posted[body] = Clock::now();
        }
        EXPECT_EQ(ipadPost(cookie, body).status, "202 Accepted") << body;
      }
    });
  }
  for (std::thread& sender : senders) sender.join();
  for (std::thread& post : bigPosts) post.join();
  EXPECT_TRUE(stalled->readToEnd(10000));  // given up in the end: its page must reconnect
  const auto drained = Clock::now();
  const auto smallsAt = [&](int i) {
    std::lock_guard guard(seen[i].lock);
    return seen[i].smalls.size();
  };
  while ((smallsAt(0) < kSenders * kEach || smallsAt(1) < kSenders * kEach) &&
         Clock::now() - drained < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stopDrains = true;
  for (std::thread& drain : drains) drain.join();

  std::vector<std::string> orders[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::map<std::string, int> next;
    auto latest = Clock::duration::zero();
    for (const auto& [body, at] : seen[i].smalls) {
      orders[i].push_back(body);
      const std::string sender = body.substr(0, body.find('-'));
      EXPECT_EQ(std::stoi(body.substr(body.find('-') + 1)), next[sender]) << body;
      next[sender] = std::stoi(body.substr(body.find('-') + 1)) + 1;
      latest = std::max(latest, at - posted.at(body));
    }
    EXPECT_EQ(orders[i].size(), static_cast<std::size_t>(kSenders * kEach));
    // The stalled dock is given up only after 5 s; no message waited for that.
    EXPECT_LT(latest, std::chrono::milliseconds(2500));
  }
  EXPECT_EQ(orders[0], orders[1]);
}

TEST_F(RelayTest, ASecondIpadStreamReplacesTheFirstWithoutFlicker) {
  const std::string cookie = paired();
  auto dock = openDock();
  auto first = openIpad(cookie);
  EXPECT_TRUE(dock->readUntil(presence("ipad", true)));
  const std::size_t seen = dock->received.size();
  auto second = openIpad(cookie);
  EXPECT_TRUE(first->readToEnd());
  EXPECT_EQ(dockPost("hello").status, "202 Accepted");
  EXPECT_TRUE(second->readUntil("event: msg\ndata: hello\n\n"));
  // Nothing but the end of the first stream happened as far as the dock can tell.
  EXPECT_FALSE(dock->readUntil("event: ipad", 300, seen));
}

TEST_F(RelayTest, RelayRefusals) {
  const std::string cookie = paired();
  auto ipad = openIpad(cookie);
  const std::string host = server().originHost("draw");
  const std::string dockHead = "POST /__vaskel/relay HTTP/1.1\r\nHost: " + host + "\r\n";
  const std::string origin = "Origin: http://" + host + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  struct Row {
    const char* name;
    std::string request;
    std::string status;
    std::string body;
  };
  const Row rows[] = {
      {"GET", "GET /__vaskel/relay HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
       "405 Method Not Allowed", "405 Method Not Allowed\n"},
      {"no Origin", dockHead + json + "Content-Length: 1\r\n\r\nx", "403 Forbidden", ""},
      {"Origin with a slash", dockHead + "Origin: http://" + host + "/\r\n" + json +
                                  "Content-Length: 1\r\n\r\nx",
       "403 Forbidden", ""},
      {"plain text", dockHead + origin + "Content-Type: text/plain\r\nContent-Length: 1\r\n\r\nx",
       "415 Unsupported Media Type", ""},
      {"8 MiB and one byte", dockHead + origin + json + "Content-Length: 8388609\r\n\r\n",
       "413 Content Too Large", ""},
      {"broken chunks", dockHead + origin + json + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       "400 Bad Request", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const test::Response answer = test::parseResponse(test::roundTrip(server().port(), row.request));
    EXPECT_EQ(answer.status, row.status);
    if (!row.body.empty()) {
      EXPECT_EQ(answer.body, row.body);
    }
  }
  EXPECT_EQ(test::parseResponse(test::roundTrip(server().port(), rows[0].request)).header("Allow"),
            "POST");

  // Another tool's dock is told there is no iPad at once, without its body being read; a
  // chunked body is read away first, so the answer is not taken for part of it.
  const std::string otherChunked = "POST /__vaskel/relay HTTP/1.1\r\nHost: " +
                                   server().originHost("other") + "\r\nOrigin: http://" +
                                   server().originHost("other") + "\r\n" + json +
                                   "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  const test::Response drained = test::parseResponse(test::roundTrip(server().port(), otherChunked));
  EXPECT_EQ(drained.status, "409 Conflict");
  EXPECT_EQ(drained.body, R"({"ipad":false})");
  const std::string otherHost = server().originHost("other");
  test::TestClient other(server().port());
  other.send("POST /__vaskel/relay HTTP/1.1\r\nHost: " + otherHost + "\r\nOrigin: http://" +
             otherHost + "\r\n" + json + "Content-Length: 1000\r\n\r\n");
  EXPECT_TRUE(other.readUntil("{\"ipad\":false}"));
  EXPECT_NE(other.received.find("409 Conflict"), std::string::npos);

  // A switched-off tool has no relay path at all.
  server().changeSettings([](Settings& settings) { settings.tools["other"] = false; });
  EXPECT_EQ(test::parseResponse(test::roundTrip(server().port(),
                                                "POST /__vaskel/relay HTTP/1.1\r\nHost: " +
                                                    otherHost + "\r\n\r\n"))
                .status,
            "404 Not Found");

  // On the LAN side: no cookie, or a foreign Origin.
  EXPECT_EQ(lan("POST", "/__vaskel/relay", "Origin: " + lanOrigin() + "\r\n" + json, "x").status,
            "401 Unauthorized");
  EXPECT_EQ(lan("POST", "/__vaskel/relay",
                "Cookie: " + cookie + "\r\nOrigin: http://" + host + "\r\n" + json, "x")
                .status,
            "403 Forbidden");
  // The session is unharmed by all of it.
  EXPECT_EQ(endReason(), EndReason::None);
  EXPECT_EQ(dockPost("still here").status, "202 Accepted");
  EXPECT_TRUE(ipad->readUntil("data: still here\n\n"));
}

TEST_F(RelayTest, AnIpadPostAfterTheEndIsClosedUnanswered) {
  start();
  endRelay(hub(), session(), EndReason::TurnedOff);
  auto client = std::make_shared<MemoryClient>(std::vector<std::string>{"x"});
  ConnectionLimits limits;
  SocketReader reader(client, limits, nullptr);
  Request request;
  request.method = "POST";
  request.origin = lanOrigin();
  request.contentType = "application/json";
  request.contentLength = 1;
  EXPECT_FALSE(handleRelayPost(reader, request, hub(), &session(), "draw", ""));
  EXPECT_EQ(client->sent, "");
}

TEST_F(RelayTest, APostThatGetsNoTurnInTimeIsTurnedAway) {
  start();
  ASSERT_TRUE(relayOf(hub()).toDockTurn().take(std::chrono::milliseconds(0)));  // a delivery in progress
  auto client = std::make_shared<MemoryClient>(std::vector<std::string>{"x"});
  ConnectionLimits limits;
  SocketReader reader(client, limits, nullptr);
  Request request;
  request.method = "POST";
  request.origin = lanOrigin();
  request.contentType = "application/json";
  request.contentLength = 1;
  handleRelayPost(reader, request, hub(), &session(), "draw", "", RelayLimits{.turnMs = 50});
  EXPECT_TRUE(client->sent.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << client->sent;
  relayOf(hub()).toDockTurn().giveBack();
}

// The bodies a burst holds at once stay within the direction's budget: with the budget taken
// by messages still on their way, a large message is turned away after the turn's wait without
// a byte of its body read, while one that fits beside them goes through.
TEST_F(RelayTest, BodiesHeldAtOnceStayWithinTheDirectionsBudget) {
  const std::string cookie = paired();
  auto dock = openDock();
  auto ipad = openIpad(cookie);
  const std::string key = currentState(hub())->settings.key;
  struct Row {
    const char* name;
    RelayTurn& turn;
    RelaySession* session;
    std::string origin;
  };
  const Row rows[] = {
      {"from the iPad", relayOf(hub()).toDockTurn(), &session(), lanOrigin()},
      {"from a dock", relayOf(hub()).toIpadTurn(), nullptr, toolOrigin(hub().port, "draw", key)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(row.turn.takeBytes(kTurnBudgetBytes - 1000, std::chrono::steady_clock::now()));
    const auto post = [&](std::uint64_t length) {
      auto client = std::make_shared<MemoryClient>(std::vector<std::string>{std::string(length, 'x')});
      ConnectionLimits limits;
      SocketReader reader(client, limits, nullptr);
      Request request;
      request.method = "POST";
      request.origin = row.origin;
      request.contentType = "application/json";
      request.contentLength = length;
      handleRelayPost(reader, request, hub(), row.session, "draw", key, RelayLimits{.turnMs = 200});
      return std::pair(client->sent, client->next);
    };
    const auto [refused, read] = post(kRelayBodyLimit);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused.substr(0, 40);
    EXPECT_EQ(read, 0u) << "the body was read";
    const auto [accepted, all] = post(1000);
    EXPECT_TRUE(accepted.starts_with("HTTP/1.1 202 Accepted\r\n")) << accepted.substr(0, 40);
    EXPECT_EQ(all, 1u);
    row.turn.giveBackBytes(kTurnBudgetBytes - 1000);
    EXPECT_EQ(row.turn.bytesHeld(), 0u);
  }
}

TEST_F(RelayTest, AnIpadMessageKeepsTheSessionAwake) {
  const std::string cookie = paired();
  auto dock = openDock();
  relayOf(hub()).setLastActivity(relayOf(hub()).live().lastActivity - 600000);
  EXPECT_LE(relayStatus(hub()).remainingSeconds, 1200);
  EXPECT_EQ(dockPost("the dock's messages do not count").status, "409 Conflict");
  EXPECT_LE(relayStatus(hub()).remainingSeconds, 1200);
  EXPECT_EQ(ipadPost(cookie, "x").status, "202 Accepted");
  EXPECT_GE(relayStatus(hub()).remainingSeconds, 1799);
}

}  // namespace
}  // namespace dorivo
