#pragma once
// The HTTP-level test server and client: a listener on a loopback port the system picks, run on
// its own thread with a request handler of the test's choice, and small blocking clients that
// read with deadlines. Servers with a Hub build on this one (tests/hub/hub_test_server.h).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http/listener.h"
#include "platform/net.h"

namespace dorivo::test {

// A listener on 127.0.0.1 (or [::1]) port 0. Nothing is served until start(); the setup may be
// changed before that (acceptPeer, ...). Besides the counters of ListenerStats it signals two
// events a test can wait for: a connection taken from the backlog, and a handler returning.
class TestServer {
 public:
  explicit TestServer(RequestHandler handler, const ConnectionLimits& limits = {}, bool ipv6 = false);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  ListenerSetup& setup() { return setup_; }

  // Runs the accept loop on a thread of its own.
  void start();
  // Sets the stop event and joins the accept loop, which joins every connection. Idempotent.
  void stop();
  // How the accept loop ended; Failed while it has not.
  ListenerEnd end() const { return end_; }

  // Waits until `count` connections in all were taken from the backlog (and handed to
  // acceptPeer, which the server wraps); false when they were not within timeoutMs.
  bool waitForAccepted(int count, int timeoutMs = 10000);
  // Waits until `done` holds, looking again each time a request handler returns (also by an
  // exception); false when it does not within 10 s.
  bool waitAfterHandlers(const std::function<bool()>& done);

  ListenerStats stats;

 private:
  void notify(int& counter);

  platform::UniqueSocket socket_;
  std::uint16_t port_ = 0;
  platform::Event stopEvent_{platform::Event::Reset::Manual};
  ListenerSetup setup_;
  ListenerEnd end_ = ListenerEnd::Failed;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  int accepted_ = 0;
  int handled_ = 0;
};

// One blocking client connection to the loopback address. A connection that could not be made
// sends nothing (send gives false) and reads nothing.
class TestClient {
 public:
  explicit TestClient(std::uint16_t port, bool ipv6 = false);
  bool connected() const { return socket_.valid(); }
  bool send(std::string_view bytes);
  // Reads until `text` has arrived (searching `received` from `from`); false when it has not by
  // the end of the connection or after timeoutMs.
  bool readUntil(std::string_view text, int timeoutMs = 5000, std::size_t from = 0);
  // Reads until `received` holds at least `count` bytes; false when it does not in time.
  bool readBytes(std::size_t count, int timeoutMs = 5000);
  // Reads until the server ends the connection; false when it is still open after timeoutMs.
  bool readToEnd(int timeoutMs = 5000);
  // Takes whatever has arrived by now, without waiting (a client that polls many connections).
  void readAvailable();
  void close() { socket_.reset(); }

  std::string received;
  bool closed = false;  // the end of the stream (or a reset) was seen

 private:
  // Receives until `done()` holds, the connection ends or the deadline passes; gives done().
  bool receiveUntil(const std::function<bool()>& done, int timeoutMs);

  platform::UniqueSocket socket_;
};

struct Response {
  std::string status;  // "404 Not Found"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool complete = false;  // a head was found
  // The value of the first header with this name (case-insensitive), or "".
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};
Response parseResponse(std::string_view text);

// One request on a new connection, read to the end of the connection.
std::string roundTrip(std::uint16_t port, std::string_view request);
// "<method> <target> HTTP/1.1" with Host and "Connection: close".
Response request(std::uint16_t port, std::string_view host, std::string_view target,
                 std::string_view method = "GET");

}  // namespace dorivo::test
