// Relay latency and throughput over real loopback sockets, with the product's listeners, router,
// pairing and relay channel. A relay session runs on 127.0.0.1 (as with test hooks), one iPad is
// paired and its stream open, and 1 or 4 dock streams of the tool are open. Prints:
//   - iPad -> dock: from the start of the iPad's POST (connect included, since every POST is a
//     connection of its own) to the whole event at each dock; p50 and p99;
//   - dock -> iPad: the same from a dock's POST to the iPad's stream;
//   - an 8 MiB message from the iPad to four docks: from the first byte of the POST to the last
//     byte at the last dock, as the message's MB/s and as the MB/s of all four copies delivered
//     (median and best of the runs). The whole body is read before delivery begins.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "http/listener.h"
#include "hub/event_streams.h"
#include "hub/hub.h"
#include "relay/relay_session.h"
#include "hub/router.h"
#include "platform/net.h"
#include "platform/system.h"
#include "relay/relay_channel.h"
#include "relay/relay_start.h"

namespace fs = std::filesystem;
using namespace dorivo;
using Clock = std::chrono::steady_clock;

namespace {

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "relay bench: %s\n", what);
  std::exit(1);
}

struct Peer {
  platform::UniqueSocket socket;
  std::string received;
};

platform::UniqueSocket connectTo(std::uint16_t port) {
  platform::SystemError error;
  platform::UniqueSocket socket = platform::connectLoopback(port, false, error);
  if (!socket) fail("no connection");
  return socket;
}

void sendText(const platform::UniqueSocket& socket, std::string_view head, std::string_view body = {}) {
  std::string_view pieces[] = {head, body};
  if (!platform::sendAll(socket, pieces, 5000, platform::tickMs() + 10000)) fail("send failed");
}

// Receives into `peer` until `done` holds.
template <typename Done>
void receiveUntil(Peer& peer, Done done) {
  std::vector<char> buffer(262144);
  while (!done()) {
    if (platform::waitReadable(peer.socket, 5000) != platform::Readiness::Ready) fail("nothing came");
    const std::ptrdiff_t got = platform::receiveSome(peer.socket, buffer.data(), buffer.size());
    if (got == platform::kWouldBlock) continue;
    if (got <= 0) fail("connection ended");
    peer.received.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

// Waits until each receiver holds `size` bytes; gives each one's time since `start` in µs.
std::vector<double> awaitAll(std::vector<Peer*>& receivers, std::size_t size, Clock::time_point start) {
  std::vector<double> times(receivers.size(), -1);
  std::size_t left = receivers.size();
  std::vector<char> buffer(1 << 20);
  while (left > 0) {
    std::vector<pollfd> waits;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      if (times[i] >= 0) continue;
      waits.push_back({static_cast<int>(receivers[i]->socket.get()), POLLIN, 0});
      which.push_back(i);
    }
    if (::poll(waits.data(), waits.size(), 5000) <= 0) fail("no message within 5 s");
    for (std::size_t w = 0; w < waits.size(); ++w) {
      if (waits[w].revents == 0) continue;
      Peer& peer = *receivers[which[w]];
      const std::ptrdiff_t got = platform::receiveSome(peer.socket, buffer.data(), buffer.size());
      if (got == platform::kWouldBlock) continue;
      if (got <= 0) fail("a receiver's stream ended");
      peer.received.append(buffer.data(), static_cast<std::size_t>(got));
      if (peer.received.size() >= size) {
        times[which[w]] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        peer.received.erase(0, size);
        --left;
      }
    }
  }
  return times;
}

double percentile(std::vector<double> samples, double p) {
  std::sort(samples.begin(), samples.end());
  return samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * samples.size()))];
}

std::string post(std::string_view host, std::string_view origin, std::string_view extra, std::size_t length) {
  return "POST /__vaskel/relay HTTP/1.1\r\nHost: " + std::string(host) + "\r\nOrigin: " +
         std::string(origin) + "\r\nContent-Type: application/json\r\n" + std::string(extra) +
         "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const fs::path root = fs::temp_directory_path() / ("dorivo-relay-bench-" + std::to_string(platform::processId()));
  writeFile(root / "tools" / "pen" / "tool.json",
            R"({"id":"pen","name":"pen","version":"1","dock":"/d.html","view":"/v.html","ipad":"/i.html","howto":[]})");
  fs::create_directories(root / "tools" / "pen" / "public");
  fs::create_directories(root / "exe" / "pair");

  platform::SystemError error;
  platform::UniqueSocket listening = platform::openListenSocket(0, false, platform::kLoopbackIpv4, error);
  const std::uint16_t port = platform::boundPort(listening);
  platform::UniqueSocket spare = platform::openListenSocket(0, false, platform::kLoopbackIpv4, error);
  Settings settings;
  settings.key = generateKey();
  settings.port = port;
  settings.lanPort = platform::boundPort(spare);
  spare.reset();
  fs::create_directories(root / "data");
  saveSettings(root / "data" / "settings.json", settings);
  {
    Hub hub(root / "exe", root / "data", root / "tools", AppInfo{"Dorivo", "bench", port},
            RunFacts{.testHooks = true});
    Router router(hub, {}, handleDockRelayPost);
    platform::Event stop(platform::Event::Reset::Manual);
    ListenerSetup setup;
    setup.sockets = {&listening};
    setup.stop = &stop;
    setup.handler = requestHandler(router);
    std::thread listener([&] { runListener(setup); });

    const RelayStatus status = startRelay(hub, "pen", true);
    const std::string lanHost = "127.0.0.1:" + std::to_string(status.port);
    const std::string lanOrigin = "http://" + lanHost;
    const auto lanPort = static_cast<std::uint16_t>(status.port);
    const std::string dockHost = "pen-" + settings.key + ".localhost:" + std::to_string(port);
    const std::string dockOrigin = "http://" + dockHost;

    Peer pairing{connectTo(lanPort), {}};
    const std::string code = R"({"code":")" + status.code + R"("})";
    sendText(pairing.socket, "POST /__vaskel/pair HTTP/1.1\r\nHost: " + lanHost + "\r\nOrigin: " + lanOrigin +
                                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(code.size()) + "\r\n\r\n",
             code);
    receiveUntil(pairing, [&] { return pairing.received.find("\r\n\r\n{") != std::string::npos; });
    const std::size_t at = pairing.received.find("vl_pair=");
    if (at == std::string::npos) fail("pairing failed");
    const std::string cookie = "Cookie: " + pairing.received.substr(at, 8 + 32) + "\r\n";

    Peer ipad{connectTo(lanPort), {}};
    sendText(ipad.socket, "GET /__vaskel/relay HTTP/1.1\r\nHost: " + lanHost + "\r\n" + cookie + "\r\n");
    receiveUntil(ipad, [&] { return ipad.received.find("retry: 3000\n\n") != std::string::npos; });

    std::vector<std::unique_ptr<Peer>> docks;
    const std::string small = R"({"t":"stroke","x":[12.5,13,14],"y":[40,41,43],"w":3})";
    for (std::size_t count : {std::size_t{1}, std::size_t{4}}) {
      while (docks.size() < count) {
        auto dock = std::make_unique<Peer>(Peer{connectTo(port), {}});
        sendText(dock->socket, "GET /__vaskel/events HTTP/1.1\r\nHost: " + dockHost + "\r\n\r\n");
        receiveUntil(*dock, [&] { return dock->received.find("retry: 5000\n\n") != std::string::npos; });
        docks.push_back(std::move(dock));
      }
      // Presence events from the opening are not part of any message.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      for (auto& dock : docks) {
        while (platform::waitReadable(dock->socket, 0) == platform::Readiness::Ready) {
          char buffer[4096];
          if (platform::receiveSome(dock->socket, buffer, sizeof buffer) <= 0) break;
        }
        dock->received.clear();
      }
      while (platform::waitReadable(ipad.socket, 0) == platform::Readiness::Ready) {
        char buffer[4096];
        if (platform::receiveSome(ipad.socket, buffer, sizeof buffer) <= 0) break;
      }
      ipad.received.clear();

      std::vector<Peer*> receivers;
      for (auto& dock : docks) receivers.push_back(dock.get());
      const std::size_t toDock = std::string("event: relay\ndata: ").size() + small.size() + 2;
      const std::size_t toIpad = std::string("event: msg\ndata: ").size() + small.size() + 2;
      std::vector<double> up;
      std::vector<double> down;
      for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        Peer sender{connectTo(lanPort), {}};
        sendText(sender.socket, post(lanHost, lanOrigin, cookie, small.size()), small);
        for (double t : awaitAll(receivers, toDock, start)) up.push_back(t);
        receiveUntil(sender, [&] { return sender.received.find("\r\n\r\n{}") != std::string::npos; });

        start = Clock::now();
        Peer dockSender{connectTo(port), {}};
        sendText(dockSender.socket, post(dockHost, dockOrigin, {}, small.size()), small);
        std::vector<Peer*> one{&ipad};
        for (double t : awaitAll(one, toIpad, start)) down.push_back(t);
        receiveUntil(dockSender, [&] { return dockSender.received.find("\r\n\r\n{}") != std::string::npos; });
      }
      std::printf("relay iPad -> dock, %zu dock%s: p50 %.0f us, p99 %.0f us (%zu samples)\n", count,
                  count == 1 ? " " : "s", percentile(up, 0.5), percentile(up, 0.99), up.size());
      std::printf("relay dock -> iPad, %zu dock%s: p50 %.0f us, p99 %.0f us (%zu samples)\n", count,
                  count == 1 ? " " : "s", percentile(down, 0.5), percentile(down, 0.99), down.size());
    }

    // 8 MiB, one line, to four docks; the sender runs beside the receivers.
    const std::string big(8388608, 'x');
    const std::size_t bigEvent = std::string("event: relay\ndata: ").size() + big.size() + 2;
    std::vector<Peer*> receivers;
    for (auto& dock : docks) receivers.push_back(dock.get());
    std::vector<double> rates;
    for (int run = 0; run < 10; ++run) {
      Peer sender{connectTo(lanPort), {}};
      const std::string head = post(lanHost, lanOrigin, cookie, big.size());
      const auto start = Clock::now();
      std::thread sending([&] { sendText(sender.socket, head, big); });
      const std::vector<double> times = awaitAll(receivers, bigEvent, start);
      sending.join();
      receiveUntil(sender, [&] { return sender.received.find("\r\n\r\n{}") != std::string::npos; });
      const double last = *std::max_element(times.begin(), times.end());
      rates.push_back(static_cast<double>(big.size()) / last);  // bytes per µs = MB/s
    }
    std::sort(rates.begin(), rates.end());
    std::printf("relay 8 MiB iPad -> 4 docks: message %.0f MB/s median (best %.0f), "
                "delivered %.0f MB/s median (4 copies; %zu runs)\n",
                rates[rates.size() / 2], rates.back(), 4 * rates[rates.size() / 2], rates.size());

    stopRelay(hub, EndReason::TurnedOff);
    closeAllStreams(hub);
    stop.set();
    listener.join();
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
