#include "http/listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "http/bodies.h"
#include "http/request.h"
#include "http/responses.h"
#include "http/test_server.h"
#include "platform/system.h"

namespace dorivo {
namespace {

constexpr std::uint64_t kSmallBodyLimit = 4096;

using platform::UniqueSocket;
using test::TestClient;
using test::TestServer;

ConnectionLimits fastLimits() {
  ConnectionLimits limits;
  limits.slots = 4;
  limits.headMs = 400;
  limits.idleMs = 600;
  limits.lingerMs = 100;
  limits.stopPollMs = 20;
  return limits;
}

// Answers every request with its target as the body.
bool echoTarget(SocketReader& reader, Request& request) {
  return sendBody(reader.client(), {.status = Status::Ok, .contentType = "text/plain"}, request.target, request);
}

// What the client received once `count` bytes in all arrived (or the end, or the time limit).
std::string readBytes(TestClient& client, std::size_t count, int timeoutMs = 5000) {
  client.readBytes(count, timeoutMs);
  return client.received;
}

// What the client received by the end of the connection (or the time limit).
std::string readAll(TestClient& client, int timeoutMs = 5000) {
  client.readToEnd(timeoutMs);
  return client.received;
}

// A whole answer without header rules, as it appears on the wire.
std::string plainAnswer(std::string_view status, std::string_view type, std::string_view body,
                        bool keepAlive) {
  return "HTTP/1.1 " + std::string(status) + "\r\nCache-Control: no-store\r\nContent-Type: " +
         std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: " + (keepAlive ? "keep-alive\r\nKeep-Alive: timeout=15" : "close") +
         "\r\n\r\n" + std::string(body);
}

std::string echoAnswer(std::string_view target, bool keepAlive) {
  return plainAnswer("200 OK", "text/plain", target, keepAlive);
}

TEST(Listener, PipelinedRequestsOnAKeptAliveConnectionAreAnsweredInOrder) {
  TestServer server(echoTarget, fastLimits());
  server.start();
  TestClient client(server.port());
  ASSERT_TRUE(client.send("GET /one HTTP/1.1\r\nHost: a\r\n\r\nGET /two HTTP/1.1\r\nHost: a\r\n\r\n"));
  const std::string expected = echoAnswer("/one", true) + echoAnswer("/two", true);
  EXPECT_EQ(readBytes(client, expected.size()), expected);
  EXPECT_FALSE(client.closed);
  ASSERT_TRUE(client.send("GET /three HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(readAll(client), expected + echoAnswer("/three", false));
  EXPECT_TRUE(client.closed);
}

TEST(Listener, HeadLoopRefusalsCloseWithoutSecurityHeaders) {
  const std::string longHead = "GET / HTTP/1.1\r\nX: " + std::string(8192 - 19, 'a');
  const std::string longHeadRequest = "HEAD / HTTP/1.1\r\nX: " + std::string(8192 - 20, 'a');
  const std::string plainClose = "Cache-Control: no-store\r\nContent-Type: text/plain; charset=utf-8\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {longHead, "HTTP/1.1 431 Request Header Fields Too Large\r\n" + plainClose +
                     "Content-Length: 36\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large\n"},
      {longHeadRequest, "HTTP/1.1 431 Request Header Fields Too Large\r\n" + plainClose +
                            "Content-Length: 36\r\nConnection: close\r\n\r\n"},
      {"GET / HTTP/1.1\nHost: a\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n" + plainClose + "Content-Length: 16\r\nConnection: close\r\n\r\n400 Bad Request\n"},
      {"HEAD / HTTP/1.1\r\nHost a\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n" + plainClose + "Content-Length: 16\r\nConnection: close\r\n\r\n"},
  };
  TestServer server(echoTarget, fastLimits());
  server.start();
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input.substr(0, 30));
    TestClient client(server.port());
    ASSERT_TRUE(client.send(input));
    EXPECT_EQ(readAll(client), expected);
    EXPECT_TRUE(client.closed);
  }
}

TEST(Listener, SlowHeadsAndIdleConnectionsAreDroppedWithoutAWord) {
  TestServer server(echoTarget, fastLimits());
  server.start();
  {
    SCOPED_TRACE("request line only");
    const std::uint64_t start = platform::tickMs();  // before the server can start its clock
    TestClient client(server.port());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\n"));
    EXPECT_EQ(readAll(client), "");
    EXPECT_TRUE(client.closed);
    EXPECT_GE(platform::tickMs() - start, 400u);
  }
  {
    SCOPED_TRACE("8191 bytes then silence");
    TestClient client(server.port());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nX: " + std::string(8191 - 19, 'a')));
    EXPECT_EQ(readAll(client), "");
    EXPECT_TRUE(client.closed);
  }
  {
    SCOPED_TRACE("idle after a response");
    TestClient client(server.port());
    const std::uint64_t asked = platform::tickMs();  // the idle time starts after the answer
    ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\n\r\n"));
    const std::string answer = readBytes(client, echoAnswer("/a", true).size());
    EXPECT_EQ(readAll(client), answer);
    EXPECT_TRUE(client.closed);
    EXPECT_GE(platform::tickMs() - asked, 600u);
  }
}

TEST(Listener, ANextRequestLateInTheIdleTimeIsServedAndGetsTheHeadLimitFromItsFirstByte) {
  // Wide margins either side of each limit, so a loaded machine cannot tip the outcome.
  ConnectionLimits limits = fastLimits();
  limits.idleMs = 4000;
  limits.headMs = 2000;
  TestServer server(echoTarget, limits);
  server.start();
  TestClient client(server.port());
  ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\n\r\n"));
  std::string expected = echoAnswer("/a", true);
  ASSERT_EQ(readBytes(client, expected.size()), expected);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a slow client, by design
  ASSERT_TRUE(client.send("G"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(client.send("ET /b HTTP/1.1\r\n\r\n"));
  expected += echoAnswer("/b", true);
  EXPECT_EQ(readBytes(client, expected.size()), expected);
  // This head starts but never ends: it is dropped at the head limit, not the idle limit.
  ASSERT_TRUE(client.send("GET /c"));
  const std::uint64_t started = platform::tickMs();
  EXPECT_EQ(readAll(client), expected);
  EXPECT_TRUE(client.closed);
  EXPECT_LT(platform::tickMs() - started, 3600u);
}

TEST(Listener, AfterTheAnswerTheServerHalfClosesAndCutsOffAClientThatKeepsSending) {
  TestServer server(echoTarget, fastLimits());
  server.start();
  TestClient client(server.port());
  ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\nConnection: close\r\n\r\n"));
  const std::string expected = echoAnswer("/x", false);
  ASSERT_EQ(readBytes(client, expected.size()), expected);
  // The answer is whole; now keep talking. The server reads and drops for the linger time only.
  const std::uint64_t start = platform::tickMs();
  std::thread talker([&client] {
    const std::string chatter(512, 'z');
    for (int i = 0; i < 200; ++i) {
      if (!client.send(chatter)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  client.readToEnd(3000);
  const std::uint64_t cut = platform::tickMs() - start;
  talker.join();
  EXPECT_TRUE(client.closed);
  EXPECT_LT(cut, 900u);
}

TEST(Listener, TheStopEventEndsAWaitingConnectionAndJoinsEveryThread) {
  TestServer server(echoTarget, ConnectionLimits{});  // real limits: 15 s idle
  server.start();
  TestClient idle(server.port());
  ASSERT_TRUE(idle.send("GET /a HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(readBytes(idle, echoAnswer("/a", true).size()), echoAnswer("/a", true));
  TestClient silent(server.port());
  ASSERT_TRUE(silent.send("GE"));
  // Both connections are out of the backlog: each has its slot and thread.
  ASSERT_TRUE(server.waitForAccepted(2));
  const std::uint64_t start = platform::tickMs();
  server.stop();
  EXPECT_LT(platform::tickMs() - start, 1000u);
  EXPECT_EQ(server.end(), ListenerEnd::Stopped);
  EXPECT_EQ(server.stats.running.load(), 0);
  EXPECT_EQ(server.stats.accepted.load(), 2);  // both threads ran and were joined
  idle.readToEnd(1000);
  silent.readToEnd(1000);
  EXPECT_TRUE(idle.closed);
  EXPECT_TRUE(silent.closed);
}

// Holds handlers until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  int permits = 0;
  void enterAndWait() {
    std::unique_lock lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [this] { return permits > 0; });
    --permits;
  }
  void waitEntered(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered >= count; });
  }
  void release(int count) {
    std::lock_guard lock(mutex);
    permits += count;
    changed.notify_all();
  }
};

TEST(Listener, AConnectionBeyondTheSlotsWaitsInTheBacklogUntilASlotFrees) {
  Gate gate;
  ConnectionLimits limits = fastLimits();
  limits.slots = 2;
  limits.headMs = 5000;
  TestServer server([&gate](SocketReader& reader, Request& request) {
    gate.enterAndWait();
    return echoTarget(reader, request);
  }, limits);
  server.start();
  TestClient first(server.port());
  TestClient second(server.port());
  ASSERT_TRUE(first.send("GET /1 HTTP/1.0\r\n\r\n"));
  ASSERT_TRUE(second.send("GET /2 HTTP/1.0\r\n\r\n"));
  gate.waitEntered(2);
  TestClient third(server.port());  // connects: the system's backlog takes it
  ASSERT_TRUE(third.send("GET /3 HTTP/1.0\r\n\r\n"));
  // A wrong server would take it from the backlog now; give it the time to.
  EXPECT_FALSE(server.waitForAccepted(3, 200));
  EXPECT_EQ(server.stats.accepted.load(), 2);
  EXPECT_EQ(third.received, "");
  gate.release(1);
  gate.waitEntered(3);
  gate.release(2);
  EXPECT_EQ(readAll(third), echoAnswer("/3", false));
  first.readToEnd();
  second.readToEnd();
  EXPECT_EQ(first.received + second.received, echoAnswer("/1", false) + echoAnswer("/2", false));
  EXPECT_EQ(server.stats.peak.load(), 2);
}

// Clients that send a head one byte at a time fill every slot; a new client is still served as
// soon as one of them is dropped at its head deadline, and the thread count never passes the slots.
void trickleCheck(const ConnectionLimits& limits, int byteIntervalMs) {
  TestServer server(echoTarget, limits);
  server.start();
  const int slots = static_cast<int>(limits.slots);
  std::atomic<bool> quit{false};
  std::vector<std::thread> tricklers;
  for (int i = 0; i < slots; ++i) {
    tricklers.emplace_back([&server, &quit, byteIntervalMs] {
      TestClient slow(server.port());
      const std::string head = "GET /slow HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(200, 'p') + "\r\n\r\n";
      for (char c : head) {
        if (quit.load() || !slow.send(std::string_view(&c, 1))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(byteIntervalMs));
      }
    });
  }
  // Every slot is taken once that many connections are out of the backlog.
  EXPECT_TRUE(server.waitForAccepted(slots));
  TestClient fresh(server.port());
  ASSERT_TRUE(fresh.send("GET /fresh HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(readAll(fresh, limits.headMs * 3), echoAnswer("/fresh", false));
  quit.store(true);
  for (std::thread& t : tricklers) t.join();
  EXPECT_LE(server.stats.peak.load(), slots);
}

TEST(Listener, TricklingClientsNeverLockOutANewClient) {
  ConnectionLimits limits = fastLimits();
  limits.slots = 4;
  limits.headMs = 500;
  trickleCheck(limits, 20);
}

// Clients that keep connections alive and say nothing could otherwise hold every slot for the
// whole idle limit (and renew it with a request now and then): a newcomer takes the place of the
// one that has waited longest, and connections busy with a request are left alone.
TEST(Listener, AnIdleKeptAliveConnectionGivesWayToANewcomer) {
  ConnectionLimits limits = fastLimits();
  limits.slots = 3;
  limits.idleMs = 15000;
  limits.headMs = 15000;
  limits.fullRecheckMs = 20;
  TestServer server(echoTarget, limits);
  server.start();
  std::vector<std::unique_ptr<TestClient>> holders;
  for (const char* target : {"/first", "/second"}) {
    auto& holder = holders.emplace_back(std::make_unique<TestClient>(server.port()));
    ASSERT_TRUE(holder->send("GET " + std::string(target) + " HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(readBytes(*holder, echoAnswer(target, true).size()), echoAnswer(target, true));
  }
  TestClient busy(server.port());  // a head under way: not idle, never pushed out
  ASSERT_TRUE(busy.send("GET /busy HTTP/1.1\r\n"));
  ASSERT_TRUE(server.waitForAccepted(3));

  // Each newcomer stays, kept alive, and is idle in its turn: two newcomers push out two of the
  // three idle connections. (Which two depends on when each thread noted its idleness, which a
  // loaded machine may delay; the longest idle goes first.)
  std::vector<std::unique_ptr<TestClient>> newcomers;
  for (const char* target : {"/new", "/newer"}) {
    SCOPED_TRACE(target);
    auto& newcomer = newcomers.emplace_back(std::make_unique<TestClient>(server.port()));
    ASSERT_TRUE(newcomer->send("GET " + std::string(target) + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(readBytes(*newcomer, echoAnswer(target, true).size(), 3000), echoAnswer(target, true));
  }
  int closed = 0;
  for (TestClient* idle : {holders[0].get(), holders[1].get(), newcomers[0].get()}) {
    idle->readToEnd(300);
    closed += idle->closed ? 1 : 0;
  }
  EXPECT_EQ(closed, 2);
  ASSERT_TRUE(busy.send("\r\n"));
  EXPECT_EQ(readBytes(busy, echoAnswer("/busy", true).size()), echoAnswer("/busy", true));
}

// A local process that opens connections and never finishes their heads could hold every slot
// for the head limit, again and again: once all are held, the head that has waited longest (long
// enough that no browser would still be sending it) gives way to a newcomer.
TEST(Listener, AnUnfinishedHeadGivesWayOnceEverySlotIsHeld) {
  ConnectionLimits limits = fastLimits();
  limits.slots = 3;
  limits.headMs = 15000;
  limits.headGiveWayMs = 100;
  TestServer server(echoTarget, limits);
  server.start();
  std::vector<std::unique_ptr<TestClient>> holders;
  for (int i = 0; i < 3; ++i) {
    auto& holder = holders.emplace_back(std::make_unique<TestClient>(server.port()));
    ASSERT_TRUE(holder->send("GET /held HTTP/1.1\r\n"));
    ASSERT_TRUE(server.waitForAccepted(i + 1));  // one after another: the first is the oldest
  }
  const std::uint64_t began = platform::tickMs();
  TestClient newcomer(server.port());
  ASSERT_TRUE(newcomer.send("GET /new HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(readAll(newcomer), echoAnswer("/new", false));
  EXPECT_LT(platform::tickMs() - began, 3000u);
  holders[0]->readToEnd(1000);
  EXPECT_TRUE(holders[0]->closed);
  EXPECT_EQ(holders[0]->received, "");
  for (std::size_t i = 1; i < holders.size(); ++i) {
    holders[i]->readToEnd(100);
    EXPECT_FALSE(holders[i]->closed) << i;
  }
}

// With an admission rule the loop takes every knock from the backlog and asks the rule first:
// a newcomer it refuses is closed and nobody makes room for it; one it serves with every slot
// taken gets the slot of the one the rule names as soon as that one has gone.
TEST(Listener, AnAdmissionRuleDecidesBeforeAnyoneGivesWay) {
  ConnectionLimits limits = fastLimits();
  limits.slots = 2;
  limits.idleMs = 15000;
  TestServer server(echoTarget, limits);
  std::atomic<bool> refuse{true};
  std::atomic<int> askedWhileFull{0};
  server.setup().admit = [&refuse, &askedWhileFull, limits](const platform::PeerAddress&,
                                                            std::span<const Occupant> occupants, bool slotFree,
                                                            std::uint64_t now) -> Admission {
    if (slotFree) return {.serve = true};
    ++askedWhileFull;
    if (refuse.load()) return {};
    return {.serve = true, .giveWay = defaultGiveWay(occupants, now, limits.headGiveWayMs)};
  };
  server.start();
  std::vector<std::unique_ptr<TestClient>> holders;
  for (const char* target : {"/first", "/second"}) {
    auto& holder = holders.emplace_back(std::make_unique<TestClient>(server.port()));
    ASSERT_TRUE(holder->send("GET " + std::string(target) + " HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(readBytes(*holder, echoAnswer(target, true).size()), echoAnswer(target, true));
  }

  TestClient refused(server.port());
  ASSERT_TRUE(refused.send("GET /refused HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(readAll(refused), "");
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(askedWhileFull.load(), 1);
  for (auto& holder : holders) {
    holder->received.clear();
    ASSERT_TRUE(holder->send("GET /again HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(readBytes(*holder, echoAnswer("/again", true).size()), echoAnswer("/again", true));
  }

  refuse.store(false);
  TestClient served(server.port());
  ASSERT_TRUE(served.send("GET /served HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(readAll(served), echoAnswer("/served", false));
  int closed = 0;
  for (auto& holder : holders) {
    holder->readToEnd(300);
    closed += holder->closed ? 1 : 0;
  }
  EXPECT_EQ(closed, 1);
  EXPECT_LE(server.stats.peak.load(), 2);
}

TEST(Listener, AThrowingHandlerCostsOnlyItsConnection) {
  TestServer server([](SocketReader& reader, Request& request) -> bool {
    if (request.target == "/throw") throw std::runtime_error("boom");
    return echoTarget(reader, request);
  }, fastLimits());
  server.start();
  TestClient bad(server.port());
  ASSERT_TRUE(bad.send("GET /throw HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(readAll(bad), "");
  EXPECT_TRUE(bad.closed);
  TestClient good(server.port());
  ASSERT_TRUE(good.send("GET /ok HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(readAll(good), echoAnswer("/ok", false));
}

// An owner's callback that throws inside the loop (a lock error in an idle check, memory) ends
// the loop like any failure: the owner hears how it ended and every connection is closed and
// joined, rather than running threads being destroyed with the loop's frame.
TEST(Listener, AThrowInsideTheLoopEndsItAsAFailureThroughTheOwnersWayOut) {
  TestServer server(echoTarget, fastLimits());
  std::atomic<bool> breakNow{false};
  std::atomic<int> endedFailed{0};
  std::atomic<int> endedStopped{0};
  server.setup().waitTimeoutMs = [&breakNow] {
    if (breakNow.load()) throw std::runtime_error("lock error");
    return 20;
  };
  server.setup().loopEnded = [&](ListenerEnd end) {
    ++(end == ListenerEnd::Failed ? endedFailed : endedStopped);
  };
  server.start();
  TestClient waiting(server.port());
  ASSERT_TRUE(waiting.send("GE"));
  ASSERT_TRUE(server.waitForAccepted(1));
  breakNow.store(true);
  waiting.readToEnd(5000);
  EXPECT_TRUE(waiting.closed);
  server.stop();
  EXPECT_EQ(server.end(), ListenerEnd::Failed);
  EXPECT_EQ(endedFailed.load(), 1);
  EXPECT_EQ(endedStopped.load(), 0);
  EXPECT_EQ(server.stats.running.load(), 0);
}

TEST(Listener, RefusedPeersAreClosedWithoutAByte) {
  TestServer server(echoTarget, fastLimits());
  std::atomic<int> asked{0};
  server.setup().acceptPeer = [&asked](const platform::PeerAddress& peer) {
    ++asked;
    EXPECT_FALSE(peer.ipv6);
    EXPECT_EQ(peer.ipv4, platform::kLoopbackIpv4);
    return false;
  };
  server.start();
  TestClient client(server.port());
  client.send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(readAll(client), "");
  EXPECT_TRUE(client.closed);
  EXPECT_EQ(asked.load(), 1);
}

TEST(Listener, ServesIpv6LoopbackToo) {
  platform::SystemError error;
  UniqueSocket probe = platform::openListenSocket(0, true, 0, error);
  if (!probe) GTEST_SKIP() << "no [::1] here";
  probe.reset();
  TestServer server(echoTarget, fastLimits(), true);
  server.start();
  TestClient client(server.port(), true);
  ASSERT_TRUE(client.send("GET /six HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(readAll(client), echoAnswer("/six", false));
}

TEST(Listener, ABodyHandlerGetsItsBodyThroughTheSameReader) {
  TestServer server([](SocketReader& reader, Request& request) {
    if (auto refusal = checkBodyHead(reader, request, "http://o", kSmallBodyLimit)) {
      return sendText(reader.client(), {.status = *refusal}, false);
    }
    std::string body;
    if (auto refusal = readBody(reader, request, body, kSmallBodyLimit)) {
      return sendText(reader.client(), {.status = *refusal}, false);
    }
    return sendBody(reader.client(), {.status = Status::Ok, .contentType = "application/json"}, body, request);
  }, fastLimits());
  server.start();
  TestClient client(server.port());
  ASSERT_TRUE(client.send(
      "POST /x HTTP/1.1\r\nOrigin: http://o\r\nContent-Type: application/json\r\n"
      "Expect: 100-Continue\r\nContent-Length: 7\r\n\r\n"));
  ASSERT_EQ(readBytes(client, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send("{\"a\":1}"));
  EXPECT_EQ(readAll(client),
            "HTTP/1.1 100 Continue\r\n\r\n" +
                plainAnswer("200 OK", "application/json", "{\"a\":1}", false));
}

TEST(ListenerSlow, RealHeadAndIdleLimits) {
  TestServer server(echoTarget, ConnectionLimits{});
  server.start();
  // Taken before connecting: the server's clocks start at some point after this.
  const std::uint64_t start = platform::tickMs();
  TestClient lineOnly(server.port());
  TestClient nearlyFull(server.port());
  TestClient kept(server.port());
  ASSERT_TRUE(lineOnly.send("GET / HTTP/1.1\r\n"));
  ASSERT_TRUE(nearlyFull.send("GET / HTTP/1.1\r\nX: " + std::string(8191 - 19, 'a')));
  ASSERT_TRUE(kept.send("GET /a HTTP/1.1\r\n\r\n"));
  std::string expected = echoAnswer("/a", true);
  ASSERT_EQ(readBytes(kept, expected.size()), expected);
  EXPECT_EQ(readAll(lineOnly, 7000), "");
  EXPECT_EQ(readAll(nearlyFull, 7000), "");
  const std::uint64_t dropped = platform::tickMs() - start;
  EXPECT_GE(dropped, 5000u);
  EXPECT_LT(dropped, 6500u);
  // 14 s after its answer the kept-alive connection still serves a request.
  std::this_thread::sleep_for(std::chrono::milliseconds(14000 - static_cast<int>(dropped)));
  const std::uint64_t asked = platform::tickMs();  // the idle time starts after the answer
  ASSERT_TRUE(kept.send("GET /b HTTP/1.1\r\n\r\n"));
  expected += echoAnswer("/b", true);
  ASSERT_EQ(readBytes(kept, expected.size()), expected);
  EXPECT_EQ(readAll(kept, 17000), expected);
  EXPECT_GE(platform::tickMs() - asked, 15000u);
}

TEST(ListenerSlow, ThirtyTwoTricklingClientsAtOneBytePerSecond) {
  trickleCheck(ConnectionLimits{}, 1000);
}

TEST(ListenerSlow, HalfABodyGetsABadRequestAfterFiveSeconds) {
  TestServer server([](SocketReader& reader, Request& request) {
    std::string body;
    const auto refusal = readBody(reader, request, body, kSmallBodyLimit);
    return sendText(reader.client(), {.status = refusal.value_or(Status::Ok)}, false);
  }, ConnectionLimits{});
  server.start();
  TestClient client(server.port());
  const std::uint64_t start = platform::tickMs();
  ASSERT_TRUE(client.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345"));
  EXPECT_EQ(readAll(client, 8000),
            plainAnswer("400 Bad Request", "text/plain; charset=utf-8", "400 Bad Request\n", false));
  EXPECT_GE(platform::tickMs() - start, 5000u);
}

}  // namespace
}  // namespace dorivo
