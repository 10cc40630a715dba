// Many hostile clients at once against the whole loopback server (listener, router, control API,
// static files, event streams), well past the connection slots: heads that trickle in a byte at a
// time, bodies that trickle, downloads that are never read, and event streams that stop draining
// while actions are broadcast to them. The time limits must free every slot they hold, a
// well-behaved client must get the next free slot, the threads and the memory must stay within
// what the limits allow, and afterwards the program must answer as if nothing had happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/api_test_support.h"
#include "api/control_api.h"
#include "api/process_usage.h"
#include "http/event_stream.h"
#include "http/static_files.h"
#include "hub/event_streams.h"
#include "hub/hub.h"
#include "hub/hub_test_server.h"
#include "hub/router.h"
#include "platform/system.h"

namespace dorivo {
namespace {

namespace fs = std::filesystem;
using test::TestClient;

#if defined(__SANITIZE_ADDRESS__)
// Freed blocks wait in AddressSanitizer's quarantine (256 MiB by default) before they are reused,
// so churn shows up as resident memory that a plain build gives back.
constexpr std::uint64_t kAllocatorSlack = 256u << 20;
constexpr bool kMeasureMemory = true;
#elif defined(__SANITIZE_THREAD__)
constexpr std::uint64_t kAllocatorSlack = 0;
constexpr bool kMeasureMemory = false;  // the race detector's shadow memory dwarfs the figures
#else
constexpr std::uint64_t kAllocatorSlack = 0;
constexpr bool kMeasureMemory = true;
#endif

const std::string kTools[] = {"pen", "ink", "t1", "t2"};
constexpr std::size_t kBigFileBytes = 32u << 20;  // far more than the socket buffers take in
const std::string kPage = "<!doctype html><title>dock</title>";

// How many of each kind of hostile client. The streams are the most the registry takes, and
// come first so that they get slots; everything after the first kSlots connections waits in the
// system's backlog.
constexpr std::size_t kStalledStreams = 16;
constexpr std::size_t kSlowBodies = 6;
constexpr std::size_t kNonReaders = 8;
constexpr std::size_t kSlowHeadsInSlots = 2;
constexpr std::size_t kSlowHeadsInBacklog = 24;

std::string describe(const std::optional<test::ProcessUsage>& usage) {
  if (!usage) return "(not known)";
  char text[128];
  std::snprintf(text, sizeof text, "threads %d, resident %.1f MiB, peak resident %.1f MiB",
                usage->threads, static_cast<double>(usage->residentBytes) / (1 << 20),
                static_cast<double>(usage->peakResidentBytes) / (1 << 20));
  return text;
}

// Reads a download to its end keeping only its first bytes in `start`, so that what the socket
// buffers held does not count as this process's memory. The byte count, or nullopt when the
// connection is still open after timeoutMs.
std::optional<std::size_t> downloadToEnd(TestClient& client, std::string& start, int timeoutMs) {
  const std::uint64_t deadline = platform::tickMs() + static_cast<std::uint64_t>(timeoutMs);
  std::size_t total = 0;
  while (!client.closed && platform::tickMs() < deadline) {
    client.readBytes(1, 100);
    if (start.size() < 256) start += client.received.substr(0, 256 - start.size());
    total += client.received.size();
    client.received.clear();
  }
  if (!client.closed) return std::nullopt;
  return total;
}

class Storm {
 public:
  Storm(const ConnectionLimits& limits, const StreamLimits& streams)
      : limits_(limits),
        streams_(streams),
        server_(
            [](const fs::path& tools) {
              for (const std::string& id : kTools) {
                const fs::path folder = test::writeTool(tools, id, {"next"});
                test::writeFile(folder / "dock.html", kPage);
                std::ofstream big(folder / "big.bin", std::ios::binary);
                const std::string block(1 << 20, 'b');
                for (std::size_t i = 0; i < kBigFileBytes / block.size(); ++i) big << block;
              }
            },
            limits, streams, [](Hub&, Router& router) { router.api = handleApiRequest; },
            RunFacts{.testHooks = true, .runKey = registry_.runKey}) {}

  // The longest a hostile client of this storm can hold a slot once accepted: the head or body
  // limit (a body's head comes whole, at once), a send that makes no progress, or the wait for a
  // stream's send right, and then the linger after the half-close.
  int holdMs() const {
    const int longest = std::max({limits_.headMs, limits_.bodyMs, limits_.sendMs,
                                  static_cast<int>(streams_.sendTimeoutMs)});
    return longest + limits_.lingerMs;
  }

  void run() {
    const std::uint16_t port = server_.port();
    const std::string appHost = server_.originHost("app");
    const std::string origin = "http://" + appHost;
    const std::optional<test::ProcessUsage> before = test::processUsage();
    std::printf("[ storm ] before: %s\n", describe(before).c_str());

    // 1. Event streams that read their opening and then nothing more.
    std::vector<std::unique_ptr<TestClient>> streams;
    for (std::size_t i = 0; i < kStalledStreams; ++i) {
      streams.push_back(std::make_unique<TestClient>(port));
      ASSERT_TRUE(streams.back()->send("GET /__vaskel/events HTTP/1.1\r\nHost: " +
                                       server_.originHost(kTools[i % 4]) + "\r\n\r\n"));
      ASSERT_TRUE(streams.back()->readUntil(opening())) << streams.back()->received;
    }
    ASSERT_EQ(server_.streamCount(), kStalledStreams);

    // 2. Control API bodies that arrive a byte at a time; their head comes whole.
    std::vector<std::unique_ptr<TestClient>> bodies;
    for (std::size_t i = 0; i < kSlowBodies; ++i) {
      bodies.push_back(std::make_unique<TestClient>(port));
      ASSERT_TRUE(bodies.back()->send("POST /api/port HTTP/1.1\r\nHost: " + appHost +
                                      "\r\nOrigin: " + origin +
                                      "\r\nContent-Type: application/json\r\nContent-Length: 4000"
                                      "\r\n\r\n{"));
    }

    // 3. Large downloads never read.
    std::vector<std::unique_ptr<TestClient>> nonReaders;
    for (std::size_t i = 0; i < kNonReaders; ++i) {
      nonReaders.push_back(std::make_unique<TestClient>(port));
      ASSERT_TRUE(nonReaders.back()->send("GET /big.bin HTTP/1.1\r\nHost: " +
                                          server_.originHost(kTools[i % 4]) +
                                          "\r\nConnection: close\r\n\r\n"));
    }

    // 4. Heads a byte at a time: the last of the slots, then a crowd in the backlog with a
    // well-behaved client at its front and another at its end.
    std::vector<std::unique_ptr<TestClient>> heads;
    const std::string slowHead = "GET /dock.html HTTP/1.1\r\nHost: " + server_.originHost("pen") +
                                 "\r\nX-Pad: " + std::string(400, 'p') + "\r\n\r\n";
    std::vector<std::size_t> headSent;  // bytes each has sent
    auto addHead = [&] {
      heads.push_back(std::make_unique<TestClient>(port));
      headSent.push_back(1);
      return heads.back()->send(slowHead.substr(0, 1));
    };
    for (std::size_t i = 0; i < kSlowHeadsInSlots; ++i) ASSERT_TRUE(addHead());
    ASSERT_TRUE(server_.http().waitForAccepted(static_cast<int>(limits_.slots), 20000));

    const std::string pageRequest = "GET /dock.html HTTP/1.1\r\nHost: " +
                                    server_.originHost("ink") + "\r\nConnection: close\r\n\r\n";
    const std::uint64_t firstAsked = platform::tickMs();
    TestClient first(port);
    ASSERT_TRUE(first.send(pageRequest));
    for (std::size_t i = 0; i < kSlowHeadsInBacklog; ++i) ASSERT_TRUE(addHead());
    const std::uint64_t lastAsked = platform::tickMs();
    TestClient last(port);
    ASSERT_TRUE(last.send(pageRequest));
    std::uint64_t firstServed = 0;
    std::uint64_t lastServed = 0;
    std::uint64_t streamsGone = 0;

    // Actions broadcast as fast as the hub takes them, until no stalled stream is left. Long
    // action ids fill the streams' socket buffers in a moment; a stream that is cut off has
    // either met its send limit or its pending bound, whatever the size of an event.
    std::atomic<bool> broadcasting{true};
    std::atomic<std::uint64_t> broadcasts{0};
    const std::string bigAction(8192, 'a');
    std::thread broadcaster([&] {
      while (broadcasting.load()) {
        for (const std::string& id : kTools) broadcastAction(server_.hub(), id, bigAction);
        ++broadcasts;
        if (server_.streamCount() == 0) return;
        std::this_thread::yield();
      }
    });

    // The storm: every tick, each trickler that is still connected sends one more byte, the
    // clients that read take what has come, and the process's figures are sampled.
    const int trickleMs = 250;
    const std::uint64_t stormStart = platform::tickMs();
    // Two rounds of slots (the slots, then the backlog) with room to spare on a slow machine.
    const std::uint64_t stormDeadline = stormStart + 4 * static_cast<std::uint64_t>(holdMs()) + 30000;
    std::optional<test::ProcessUsage> peak = before;
    std::size_t bodyBytes = 0;
    std::uint64_t nextTrickle = stormStart;
    auto sample = [&] {
      const std::optional<test::ProcessUsage> now = test::processUsage();
      if (!now || !peak) return;
      peak->threads = std::max(peak->threads, now->threads);
      peak->residentBytes = std::max(peak->residentBytes, now->residentBytes);
      peak->peakResidentBytes = std::max(peak->peakResidentBytes, now->peakResidentBytes);
    };
    auto allEnded = [&] {
      for (auto* group : {&heads, &bodies}) {
        for (auto& client : *group) {
          if (!client->closed) return false;
        }
      }
      return firstServed != 0 && lastServed != 0 && server_.streamCount() == 0 &&
             server_.http().stats.running.load() == 0;
    };
    while (!allEnded() && platform::tickMs() < stormDeadline) {
      sample();
      const std::uint64_t now = platform::tickMs();
      if (now >= nextTrickle) {
        nextTrickle = now + trickleMs;
        // Each head goes on from where it is; none gets near its empty line in the storm.
        for (std::size_t i = 0; i < heads.size(); ++i) {
          if (!heads[i]->closed && headSent[i] < slowHead.size() - 4) {
            heads[i]->send(slowHead.substr(headSent[i]++, 1));
          }
        }
        // Stop before the declared length: the body never completes.
        if (bodyBytes < 3000) {
          ++bodyBytes;
          for (auto& client : bodies) {
            if (!client->closed && client->received.empty()) client->send(" ");
          }
        }
      }
      for (auto* group : {&heads, &bodies}) {
        for (auto& client : *group) client->readAvailable();
      }
      first.readAvailable();
      last.readAvailable();
      if (firstServed == 0 && first.closed) firstServed = platform::tickMs();
      if (lastServed == 0 && last.closed) lastServed = platform::tickMs();
      if (streamsGone == 0 && server_.streamCount() == 0) streamsGone = platform::tickMs();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    broadcasting.store(false);
    broadcaster.join();
    if (streamsGone == 0) streamsGone = platform::tickMs();  // gone just as the loop ended
    sample();
    const std::uint64_t stormMs = platform::tickMs() - stormStart;
    ASSERT_TRUE(allEnded()) << "after " << stormMs << " ms: " << server_.streamCount()
                            << " streams, " << server_.http().stats.running.load()
                            << " connections still running";

    // What each client got.
    const std::string pageAnswerStart = "HTTP/1.1 200 OK\r\n";
    for (TestClient* client : {&first, &last}) {
      const test::Response response = test::parseResponse(client->received);
      EXPECT_EQ(response.status, "200 OK");
      EXPECT_EQ(response.body, kPage);
    }
    const std::uint64_t firstWaited = firstServed - firstAsked;
    const std::uint64_t lastWaited = lastServed - lastAsked;
    std::printf("[ storm ] %zu hostile clients on %zu slots; storm over after %llu ms, "
                "%llu broadcast rounds\n",
                streams.size() + bodies.size() + nonReaders.size() + heads.size(), limits_.slots,
                static_cast<unsigned long long>(stormMs),
                static_cast<unsigned long long>(broadcasts.load()));
    std::printf("[ storm ] the stalled streams were all cut off %llu ms into the storm\n",
                static_cast<unsigned long long>(streamsGone - stormStart));
    std::printf("[ storm ] well-behaved client at the front of the backlog waited %llu ms, "
                "at its end %llu ms (a slot is held at most %d ms)\n",
                static_cast<unsigned long long>(firstWaited),
                static_cast<unsigned long long>(lastWaited), holdMs());
    // The front one is served when the first slot frees; the one at the end when the backlog
    // in front of it has had its turn, one more hold at most.
    EXPECT_LE(firstWaited, static_cast<std::uint64_t>(holdMs()) + 10000);
    EXPECT_LE(lastWaited, 2 * static_cast<std::uint64_t>(holdMs()) + 10000);

    for (auto& client : heads) EXPECT_EQ(client->received, "");  // dropped without a word
    for (auto& client : bodies) {
      EXPECT_EQ(test::parseResponse(client->received).status, "400 Bad Request");
    }
    for (auto& client : streams) {
      std::string start = client->received;
      client->received.clear();
      EXPECT_TRUE(downloadToEnd(*client, start, 30000).has_value());
      EXPECT_TRUE(start.starts_with(opening())) << start;
    }
    std::size_t mostDownloaded = 0;
    for (auto& client : nonReaders) {
      std::string start;
      const std::optional<std::size_t> got = downloadToEnd(*client, start, 30000);
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(start.starts_with(pageAnswerStart)) << start;
      // Cut off when its sends stalled: far less than the whole file went out.
      EXPECT_LT(*got, kBigFileBytes);
      mostDownloaded = std::max(mostDownloaded, *got);
    }
    std::printf("[ storm ] a download never read got at most %.1f MiB of %.0f before the cut\n",
                static_cast<double>(mostDownloaded) / (1 << 20),
                static_cast<double>(kBigFileBytes) / (1 << 20));

    // Bounds. The listener runs one thread per slot at most; besides them the process has the
    // threads it had before and the broadcaster.
    EXPECT_LE(server_.http().stats.peak.load(), static_cast<int>(limits_.slots));
    std::printf("[ storm ] connection threads at most %d at once\n",
                server_.http().stats.peak.load());
    std::printf("[ storm ] peak: %s\n", describe(peak).c_str());
    if (before && peak) {
      EXPECT_LE(peak->threads, before->threads + static_cast<int>(limits_.slots) + 1 + 3);
      // Per connection: its head buffer, a file piece, a control API body and a stream's full
      // queue of these events, plus its thread's stack; then room for the allocator.
      const std::uint64_t perConnection = limits_.headBytes + kFilePieceBytes + 4096 +
                                          kMaxPendingEvents * (bigAction.size() + 64) + (1u << 20);
      const std::uint64_t bound = limits_.slots * perConnection + (64u << 20) + kAllocatorSlack;
      const std::uint64_t grew = peak->residentBytes - std::min(peak->residentBytes, before->residentBytes);
      std::printf("[ storm ] resident memory grew by %.1f MiB (bound %.1f MiB)\n",
                  static_cast<double>(grew) / (1 << 20), static_cast<double>(bound) / (1 << 20));
      if (kMeasureMemory) {
        EXPECT_LE(grew, bound);
      }
    }

    // Afterwards the program answers as before: the state document, a page, a new stream.
    const test::Response state = test::request(port, appHost, "/api/state");
    EXPECT_EQ(state.status, "200 OK");
    EXPECT_TRUE(state.body.starts_with("{")) << state.body;
    const test::Response page = test::request(port, server_.originHost("t1"), "/dock.html");
    EXPECT_EQ(page.status, "200 OK");
    EXPECT_EQ(page.body, kPage);
    TestClient fresh(port);
    ASSERT_TRUE(fresh.send("GET /__vaskel/events HTTP/1.1\r\nHost: " + server_.originHost("pen") +
                           "\r\n\r\n"));
    ASSERT_TRUE(fresh.readUntil(opening())) << fresh.received;
    broadcastAction(server_.hub(), "pen", "next");
    const std::string event = "event: action\ndata: {\"action\":\"next\"}\n\n";
    EXPECT_TRUE(fresh.readUntil(opening() + event));
    EXPECT_EQ(fresh.received, opening() + event);
    // The connection threads of the state document and the page may still be lingering; the
    // fresh stream's stays.
    std::optional<test::ProcessUsage> after = test::processUsage();
    const std::uint64_t settleDeadline = platform::tickMs() + 10000;
    while (before && after && after->threads > before->threads + 1 &&
           platform::tickMs() < settleDeadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      after = test::processUsage();
    }
    std::printf("[ storm ] after: %s\n", describe(after).c_str());
    if (before && after) {
      EXPECT_LE(after->threads, before->threads + 1);
    }
  }

 private:
  static std::string opening() {
    return std::string(kEventStreamHead) + std::string(kToolRetryLine);
  }

  ConnectionLimits limits_;
  StreamLimits streams_;
  test::RegistryScope registry_;
  test::HubTestServer server_;
};

// Limits short enough for every build, Wine's included.
TEST(HostileClients, EveryKindAtOnceWithShortLimits) {
  ConnectionLimits limits;
  limits.headMs = 1000;
  limits.bodyMs = 1000;
  limits.sendMs = 1000;
  limits.idleMs = 2000;
  limits.lingerMs = 100;
  limits.stopPollMs = 50;
  StreamLimits streams;
  streams.sendTimeoutMs = 1000;
  Storm storm(limits, streams);
  storm.run();
}

// The product's own limits (5 s for a head, a body or a stalled send): about a quarter minute.
TEST(HostileClientsSlow, EveryKindAtOnceWithTheRealLimits) {
  Storm storm(ConnectionLimits{}, StreamLimits{});
  storm.run();
}

}  // namespace
}  // namespace dorivo
