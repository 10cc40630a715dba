#include "http/test_server.h"

#include <chrono>
#include <stdexcept>

#include "http/request.h"
#include "platform/system.h"

namespace dorivo::test {

TestServer::TestServer(RequestHandler handler, const ConnectionLimits& limits, bool ipv6) {
  platform::SystemError error;
  socket_ = platform::openListenSocket(0, ipv6, platform::kLoopbackIpv4, error);
  if (!socket_) throw std::runtime_error("no listening socket");
  port_ = platform::boundPort(socket_);
  setup_.sockets = {&socket_};
  setup_.stop = &stopEvent_;
  setup_.limits = limits;
  setup_.stats = &stats;
  setup_.handler = [this, handler = std::move(handler)](SocketReader& reader, Request& request) {
    // Counted however the handler leaves, so a waiter also sees a throwing one.
    struct Returned {
      TestServer& server;
      ~Returned() { server.notify(server.handled_); }
    } returned{*this};
    return handler(reader, request);
  };
}

TestServer::~TestServer() { stop(); }

void TestServer::start() {
  setup_.acceptPeer = [this, user = std::move(setup_.acceptPeer)](const platform::PeerAddress& peer) {
    const bool accept = !user || user(peer);
    notify(accepted_);
    return accept;
  };
  thread_ = std::thread([this] { end_ = runListener(setup_); });
}

void TestServer::stop() {
  if (!thread_.joinable()) return;
  stopEvent_.set();
  thread_.join();
}

void TestServer::notify(int& counter) {
  {
    std::lock_guard guard(mutex_);
    ++counter;
  }
  changed_.notify_all();
}

bool TestServer::waitForAccepted(int count, int timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return accepted_ >= count; });
}

bool TestServer::waitAfterHandlers(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  // `done` is asked under the lock, so a handler returning in between is not missed.
  return changed_.wait_for(lock, std::chrono::seconds(10), done);
}

TestClient::TestClient(std::uint16_t port, bool ipv6) {
  platform::SystemError error;
  socket_ = platform::connectLoopback(port, ipv6, error);
}

bool TestClient::send(std::string_view bytes) {
  if (!socket_) return false;
  return platform::sendAll(socket_, std::span<const std::string_view>(&bytes, 1), 5000,
                           platform::tickMs() + 5000);
}

bool TestClient::receiveUntil(const std::function<bool()>& done, int timeoutMs) {
  const std::uint64_t deadline = platform::tickMs() + static_cast<std::uint64_t>(timeoutMs);
  while (!done() && !closed && socket_) {
    const std::uint64_t now = platform::tickMs();
    if (now >= deadline) break;
    if (platform::waitReadable(socket_, static_cast<int>(deadline - now)) !=
        platform::Readiness::Ready) {
      break;
    }
    char buffer[16384];
    const std::ptrdiff_t got = platform::receiveSome(socket_, buffer, sizeof buffer);
    if (got == platform::kWouldBlock) continue;
    if (got <= 0) {
      closed = true;  // the end, or a reset
      break;
    }
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return done();
}

bool TestClient::readUntil(std::string_view text, int timeoutMs, std::size_t from) {
  return receiveUntil([&] { return received.find(text, from) != std::string::npos; }, timeoutMs);
}

bool TestClient::readBytes(std::size_t count, int timeoutMs) {
  return receiveUntil([&] { return received.size() >= count; }, timeoutMs);
}

bool TestClient::readToEnd(int timeoutMs) {
  return receiveUntil([this] { return closed; }, timeoutMs);
}

void TestClient::readAvailable() {
  while (socket_ && !closed) {
    char buffer[16384];
    const std::ptrdiff_t got = platform::receiveSome(socket_, buffer, sizeof buffer);
    if (got == platform::kWouldBlock) return;
    if (got <= 0) {
      closed = true;
      return;
    }
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (asciiLower(key) == asciiLower(name)) return value;
  }
  return {};
}

bool Response::hasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (asciiLower(header.first) == asciiLower(name)) return true;
  }
  return false;
}

Response parseResponse(std::string_view text) {
  Response response;
  const std::size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos || !text.starts_with("HTTP/1.1 ")) return response;
  std::string_view head = text.substr(0, end + 2);
  std::size_t lineEnd = head.find("\r\n");
  response.status = std::string(head.substr(9, lineEnd - 9));
  head.remove_prefix(lineEnd + 2);
  while (!head.empty()) {
    lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    const std::size_t colon = line.find(": ");
    response.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(line.substr(colon + 2)));
    head.remove_prefix(lineEnd + 2);
  }
  response.body = std::string(text.substr(end + 4));
  response.complete = true;
  return response;
}

std::string roundTrip(std::uint16_t port, std::string_view requestText) {
  TestClient client(port);
  client.send(requestText);
  client.readToEnd();
  return client.received;
}

Response request(std::uint16_t port, std::string_view host, std::string_view target,
                 std::string_view method) {
  return parseResponse(roundTrip(port, std::string(method) + " " + std::string(target) +
                                          " HTTP/1.1\r\nHost: " + std::string(host) +
                                          "\r\nConnection: close\r\n\r\n"));
}

}  // namespace dorivo::test
