#pragma once
// The accept loop, connection threads and the per-connection reader of the HTTP server.
// One thread per accepted connection, a fixed number of slots; extra connections wait in the
// system's backlog. Requests go to a RequestHandler, which the router provides.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/net.h"

namespace dorivo {

struct Request;

// Every limit of a connection in one place. The defaults are the product's; tests pass smaller
// ones where the real limit would take minutes. How many connections a listener serves at once
// is its application's choice; the default suits a server that names none.
struct ConnectionLimits {
  std::size_t slots = 32;
  int headMs = 5000;         // to receive a whole head
  int idleMs = 15000;        // kept-alive connection waiting for its next request
  int sendMs = 5000;         // a send making no progress
  int lingerMs = 200;        // reading after the half-close, so the peer gets the whole answer
  int stopPollMs = 200;      // how often a waiting reader looks at its stop flag
  int bodyMs = 5000;         // to receive a whole request body
  std::size_t headBytes = 8192;     // a head without its empty line at this size gets 431
  std::size_t receiveBytes = 2048;  // at most per receive
  std::size_t chunkFramingBytes = 8192;  // size and trailer lines of one chunked body
  int acceptBackoffMs = 50;  // pause after a failed accept (out of handles or buffers)
  // With every slot taken and nobody to give way yet, how often the accept loop looks again.
  int fullRecheckMs = 250;
  // With every slot taken, a head still unfinished after this long gives way to a newcomer:
  // browsers send a head in one piece, so only a client that holds its slot on purpose (or one
  // so slow it would miss headMs anyway) waits that long.
  int headGiveWayMs = 200;
};

// Where a connection is in its life. A fresh connection starts with Head.
enum class ConnectionPhase : int {
  Head,      // waiting for the bytes of a request head
  Busy,      // a request is being handled (an event stream stays here)
  Idle,      // kept alive, waiting for the next request to begin
  Draining,  // the last answer is out (or none will come): half-closed, lingering briefly
};

// One accepted connection, shared by counted reference (the slot, an event stream). The last
// reference closes it. The socket form is the product's; MemoryClient serves tests and fuzzers.
class Client {
 public:
  virtual ~Client() = default;

  // Set by the listener at shutdown, or when it takes a connection's slot for a new one;
  // readers and event streams stop when they see it.
  std::atomic<bool> closing{false};
  // What the connection does now, and since which tick: what the listener looks at when it
  // needs a slot for a newcomer (and an admission rule when it decides who comes in).
  ConnectionPhase phase() const { return phase_.load(); }
  std::uint64_t phaseSince() const { return phaseSince_.load(); }
  void enterPhase(ConnectionPhase phase);
  // Who connected; set by the listener before the connection's thread starts.
  platform::PeerAddress peer{};

  virtual platform::Readiness waitReadable(int timeoutMs) = 0;
  // Count, 0 at the end of the stream, platform::kWouldBlock, or -1 on error.
  virtual std::ptrdiff_t receive(char* buffer, std::size_t size) = 0;
  // Sends all pieces in order; false on error, after sendMs without progress, or once the tick
  // deadline has passed. `watch`: the SocketWatch on socket() while there is one, else null.
  virtual bool send(std::span<const std::string_view> pieces, std::uint64_t deadlineTick,
                    const platform::SocketWatch* watch) = 0;
  bool send(std::string_view bytes);  // without a deadline of its own
  // Sends `head`, then the first `size` bytes of `file` (just opened), under the same limits as
  // send. False when a send fails or the file can't give `size` bytes (it shrank): the peer then
  // has the head and a short body. This form reads the file in pieces through a buffer.
  virtual bool sendFile(std::string_view head, platform::File& file, std::uint64_t size);
  // One gathered send that never waits (relay deliveries to many receivers): the bytes taken,
  // platform::kWouldBlock when there is no room now, or -1 on error.
  virtual std::ptrdiff_t sendSome(std::span<const std::string_view> pieces) = 0;
  virtual bool shutdownSend() = 0;
  virtual bool shutdownBoth() = 0;
  virtual bool setAbortiveClose() = 0;
  // The socket, for waits beside events; null for a memory connection.
  virtual const platform::UniqueSocket* socket() const { return nullptr; }

 private:
  std::atomic<ConnectionPhase> phase_{ConnectionPhase::Head};
  std::atomic<std::uint64_t> phaseSince_{0};
};

class SocketClient final : public Client {
 public:
  SocketClient(platform::UniqueSocket socket, int sendStallMs)
      : socket_(std::move(socket)), sendStallMs_(sendStallMs) {}
  platform::Readiness waitReadable(int timeoutMs) override;
  std::ptrdiff_t receive(char* buffer, std::size_t size) override;
  bool send(std::span<const std::string_view> pieces, std::uint64_t deadlineTick,
            const platform::SocketWatch* watch) override;
  using Client::send;
  // The system's own file-to-socket path where it has one.
  bool sendFile(std::string_view head, platform::File& file, std::uint64_t size) override;
  std::ptrdiff_t sendSome(std::span<const std::string_view> pieces) override;
  bool shutdownSend() override;
  bool shutdownBoth() override;
  bool setAbortiveClose() override;
  const platform::UniqueSocket* socket() const override { return &socket_; }

 private:
  platform::UniqueSocket socket_;
  int sendStallMs_;
};

// A connection over memory: `arrivals` come in one receive each, then the end of the stream.
// Everything sent is appended to `sent`. Not thread-safe.
class MemoryClient final : public Client {
 public:
  explicit MemoryClient(std::vector<std::string> input = {});
  platform::Readiness waitReadable(int timeoutMs) override;
  std::ptrdiff_t receive(char* buffer, std::size_t size) override;
  bool send(std::span<const std::string_view> pieces, std::uint64_t deadlineTick,
            const platform::SocketWatch* watch) override;
  using Client::send;
  // Takes at most sendRoom bytes in all, then reports kWouldBlock, like a peer that stopped
  // reading.
  std::ptrdiff_t sendSome(std::span<const std::string_view> pieces) override;
  bool shutdownSend() override { return true; }
  bool shutdownBoth() override { return true; }
  bool setAbortiveClose() override { return true; }

  std::vector<std::string> arrivals;
  std::size_t next = 0;       // index of the next arrival
  std::size_t offset = 0;     // bytes of arrivals[next] already received
  bool endOfStream = true;    // after the arrivals: end of stream (true) or silence (false)
  bool failSends = false;
  std::size_t sendRoom = static_cast<std::size_t>(-1);
  std::string sent;
};

// Reads one connection: the received bytes not yet consumed, a deadline and an optional stop
// flag. Owned by the connection thread; the head parser, body reader and handlers share it.
class SocketReader {
 public:
  SocketReader(std::shared_ptr<Client> client, const ConnectionLimits& limits,
               const std::atomic<bool>* stop);

  Client& client() const { return *client_; }
  const std::shared_ptr<Client>& clientRef() const { return client_; }
  const ConnectionLimits& limits() const { return limits_; }

  // Deadline as a platform::tickMs value.
  void setDeadlineIn(int ms);
  std::uint64_t deadline = 0;
  std::string buffer;
  // Whether the next read tries a receive before it waits. A wait that would return at once is
  // a wasted system call when bytes are already there: on a fresh connection (the request comes
  // with it) and after a receive that filled its room; after a receive that emptied the socket
  // (the peer now waits for our answer) the wait comes first, so an idle connection costs no
  // receive that finds nothing.
  bool receiveFirst = true;

  // Waits for and appends received bytes, keeping the buffer under `limit` bytes. False on the
  // deadline, the stop flag, an error, the end of the stream, or a buffer already at `limit`.
  bool readMore(std::size_t limit);
  // Waits like readMore, then receives at most `size` bytes straight into `destination` (a large
  // body's own storage, so it never passes through the buffer in small pieces). The count, or 0
  // on the deadline, the stop flag, an error or the end of the stream.
  std::size_t readInto(char* destination, std::size_t size);

 private:
  std::shared_ptr<Client> client_;
  const ConnectionLimits& limits_;
  const std::atomic<bool>* stop_;
};

// Handles one parsed request (its head already removed from reader.buffer). Gives true when the
// answer went out whole and the connection may carry another request. Runs on the connection
// thread and may keep it (an event stream runs inside it until it ends).
using RequestHandler = std::function<bool(SocketReader& reader, Request& request)>;

// Serves one connection to its end: head loop, 400/431, keep-alive, half-close and linger.
// Never throws.
void serveConnection(const std::shared_ptr<Client>& client, const ConnectionLimits& limits,
                     const RequestHandler& handler);

// Counts connection threads, for tests and benchmarks.
struct ListenerStats {
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> accepted{0};
};

enum class ListenerEnd { Stopped, Failed };

// A connection holding a slot, as an admission rule sees it.
struct Occupant {
  platform::PeerAddress peer;
  ConnectionPhase phase = ConnectionPhase::Head;
  std::uint64_t since = 0;  // tick the phase began
  bool givingWay = false;   // already told to make room; its slot frees soon
};

// An admission rule's verdict on a newcomer. serve: it is taken, now if a slot is free, else as
// soon as one is; giveWay: the occupant (an index into what the rule was shown) that makes room
// for it. A newcomer that is not served is closed without a byte, and nobody gives way for it.
struct Admission {
  bool serve = false;
  std::optional<std::size_t> giveWay{};
};

// The occupant that gives way to a newcomer when every slot is taken and everyone is served
// alike: the kept-alive connection idle longest, else the head unfinished longest once it is
// `headGiveWayMs` old. None when nobody may.
std::optional<std::size_t> defaultGiveWay(std::span<const Occupant> occupants, std::uint64_t now,
                                          int headGiveWayMs);

struct ListenerSetup {
  std::vector<const platform::UniqueSocket*> sockets;  // listening; not owned
  platform::Event* stop = nullptr;                     // manual reset; not owned
  ConnectionLimits limits;
  RequestHandler handler;
  // Empty: every peer. Otherwise a refused peer is closed without a byte written.
  std::function<bool(const platform::PeerAddress&)> acceptPeer;
  // Empty: every peer that acceptPeer let through is served; with every slot taken, new
  // connections wait in the system's backlog while someone gives way (defaultGiveWay).
  // Otherwise the loop takes every connection from the backlog at once and asks this rule, with
  // the occupants of the slots and whether one is free; a newcomer it serves without a free slot
  // waits, taken, for the first slot that frees (and no other is taken meanwhile), at most
  // headMs. So a newcomer the rule favours never queues behind others in the backlog.
  std::function<Admission(const platform::PeerAddress& peer, std::span<const Occupant> occupants,
                          bool slotFree, std::uint64_t now)>
      admit;
  // Empty: wait without limit. Otherwise the longest wait before the loop looks again (the relay
  // session's idle limit; the session sets the stop event when it ends itself).
  std::function<int()> waitTimeoutMs;
  // Empty: nothing. Otherwise called on the listener thread as soon as the loop has ended, before
  // the connections are woken and joined, with how it ended: the owner records a failure and may
  // close its listening sockets, so that nothing new arrives while the connections finish.
  std::function<void(ListenerEnd)> loopEnded;
  ListenerStats* stats = nullptr;
};

// The accept loop. Returns when the stop event is set (Stopped) or the loop can't go on (Failed),
// after shutting down and joining every connection thread. The caller reports a failure.
ListenerEnd runListener(const ListenerSetup& setup);

// runListener on a thread of its own. The sockets and the stop event named in `setup` must
// outlive it. `onFailed` runs on the listener thread when the loop could not go on; then
// `onExit`, whatever the end, as the thread's last act.
class ListenerThread {
 public:
  ListenerThread(ListenerSetup setup, std::function<void()> onFailed,
                 std::function<void()> onExit = {});
  // Stops and joins a thread still running.
  ~ListenerThread();
  ListenerThread(const ListenerThread&) = delete;
  ListenerThread& operator=(const ListenerThread&) = delete;

  // Sets the stop event; the loop ends soon after.
  void requestStop();
  // Waits until the loop has ended, its connections closed and joined. Idempotent.
  void join();

 private:
  ListenerSetup setup_;
  std::thread thread_;
};

}  // namespace dorivo
