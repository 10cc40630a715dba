#pragma once
// TCP sockets and events for the HTTP server, in one shape for WinSock and POSIX. Connected
// sockets are kept non-blocking: every wait has a deadline, so no call can hang a thread.
// Failures are values (invalid objects, false, SystemError with the raw WSAGetLastError or errno
// captured next to the failing call); nothing here throws except NetworkSession.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/unique_handle.h"

namespace dorivo::platform {

// SOCKET on Windows, a descriptor on POSIX; both fit and both use all-ones as "none".
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kInvalidSocket = ~NativeSocket{0};
void closeNativeSocket(NativeSocket socket) noexcept;

struct SocketTraits {
  using Type = NativeSocket;
  static Type empty() noexcept { return kInvalidSocket; }
  static void close(Type value) noexcept { closeNativeSocket(value); }
};
using UniqueSocket = UniqueAny<SocketTraits>;

// WinSock 2.2 for the lifetime of the object (WSAStartup/WSACleanup); nothing on POSIX.
// Throws std::runtime_error "WinSock を使えません" when WinSock can't start.
class NetworkSession {
 public:
  NetworkSession();
  ~NetworkSession();
  NetworkSession(const NetworkSession&) = delete;
  NetworkSession& operator=(const NetworkSession&) = delete;
};

// Raw codes the callers name in their messages.
// (WSAEACCES and WSAEADDRINUSE are macros in winsock2.h, hence the other spelling.)
inline constexpr std::uint32_t kWsaeAccess = 10013;
inline constexpr std::uint32_t kWsaeAddrInUse = 10048;
// Maps the error of a failed bind to the Windows codes above where it means the same thing
// (POSIX EADDRINUSE and EACCES); other codes are kept as they are.
std::uint32_t windowsSocketCode(const SystemError& error);

// A listening TCP socket on `ipv4` (host byte order) and `port`, or, with `ipv6`, on [::1] only
// (IPV6_V6ONLY). The port is used by this socket alone (SO_EXCLUSIVEADDRUSE on Windows).
// Port 0 picks a free port; boundPort tells which. Invalid socket and `error` on failure.
UniqueSocket openListenSocket(std::uint16_t port, bool ipv6, std::uint32_t ipv4, SystemError& error);
inline constexpr std::uint32_t kLoopbackIpv4 = 0x7F000001;  // 127.0.0.1
// The local port of a bound socket; 0 when it can't be read.
std::uint16_t boundPort(const UniqueSocket& socket);

struct PeerAddress {
  bool ipv6 = false;
  std::uint32_t ipv4 = 0;  // host byte order; 0 for IPv6 peers
};

// Accepts one pending connection and makes it ready for the server: no inherited event
// selection, non-blocking, TCP_NODELAY (a head and a small body go out at once instead of the
// body waiting for the peer's delayed acknowledgement). Invalid socket on failure.
UniqueSocket acceptConnection(const UniqueSocket& listening, PeerAddress& peer, SystemError& error);

// A client-side connection to a loopback port (tests and tools): connected, non-blocking like
// the server's own sockets, TCP_NODELAY. Wait with waitReadable before receiving.
UniqueSocket connectLoopback(std::uint16_t port, bool ipv6, SystemError& error);

enum class Readiness { Ready, TimedOut, Failed };
// Waits at most timeoutMs for data, the end of the stream or an error on `socket`.
Readiness waitReadable(const UniqueSocket& socket, int timeoutMs);

inline constexpr std::ptrdiff_t kWouldBlock = -2;
// One receive of at most `size` bytes: the count, 0 at the end of the stream, kWouldBlock when
// nothing is there yet, -1 on error.
std::ptrdiff_t receiveSome(const UniqueSocket& socket, void* buffer, std::size_t size);

class SocketWatch;

// Sends every byte of `pieces`, in order, gathered into as few system calls as the system allows
// (WSASend / sendmsg with MSG_NOSIGNAL, so a vanished peer never raises SIGPIPE). Gives false on
// an error, when a send makes no progress, when the socket stays unwritable for stallMs, or when
// the tick deadline (platform::tickMs) passes first. Safe on blocking and non-blocking sockets.
// A socket under a SocketWatch must be sent on with that `watch`, so that waiting for room leaves
// the watch's selection in place (a socket has one; without the watch the wait takes it over).
bool sendAll(const UniqueSocket& socket, std::span<const std::string_view> pieces, int stallMs,
             std::uint64_t deadlineTick, const SocketWatch* watch = nullptr);

// Sends `head`, then the first `size` bytes of `file` (just opened, at its start), under the
// same limits as sendAll. The file's bytes go from the system's file cache to the socket where
// the system can (sendfile), else through a buffer with the head gathered into the first send.
// False as with sendAll, and when the file can't be read or ends before `size` bytes (it shrank
// since it was sized); the head may then have gone out alone or with part of the file.
bool sendFile(const UniqueSocket& socket, std::string_view head, File& file, std::uint64_t size,
              int stallMs, std::uint64_t deadlineTick, const SocketWatch* watch = nullptr);

// The first `size` bytes of `file` through a 16 KiB buffer, `head` gathered into the first send,
// every send through `send` (all its pieces in order, false on failure). False when a send fails
// or the file gives fewer bytes (it shrank); the head still goes out then, so the peer sees an
// answer that ends early. Nothing is held whole.
bool sendFileThrough(std::string_view head, File& file, std::uint64_t size,
                     const std::function<bool(std::span<const std::string_view>)>& send);

// sendFile's portable way, sendFileThrough on a socket: for systems (and file systems) that can't
// send a file's pages straight to a socket.
bool sendFileInPieces(const UniqueSocket& socket, std::string_view head, File& file,
                      std::uint64_t size, int stallMs, std::uint64_t deadlineTick,
                      const SocketWatch* watch = nullptr);

// One gathered send that never waits: the number of bytes the system took (possibly fewer than
// offered), kWouldBlock when the socket has no room now, or -1 on an error. Empty pieces are
// skipped; at most four pieces, each under 4 GiB.
std::ptrdiff_t sendSome(const UniqueSocket& socket, std::span<const std::string_view> pieces);

// Waits at most timeoutMs until one of `sockets` (at most 64) has room to send or has failed.
Readiness waitWritableAny(std::span<const UniqueSocket* const> sockets, int timeoutMs);

// shutdown(SD_SEND / SHUT_WR), shutdown(SD_BOTH / SHUT_RDWR). True on success.
bool shutdownSend(const UniqueSocket& socket);
bool shutdownBoth(const UniqueSocket& socket);
// SO_LINGER on with time 0: closing the socket resets the connection instead of a FIN.
bool setAbortiveClose(const UniqueSocket& socket);

// A kernel event: CreateEventW on Windows, an eventfd on Linux. Manual reset stays signalled
// until reset; auto reset releases one wait and clears itself. Move-only; valid() is false when
// the system could not create it.
class Event {
 public:
  enum class Reset { Manual, Auto };
  Event() = default;
  explicit Event(Reset mode);
  Event(Event&& other) noexcept = default;
  Event& operator=(Event&& other) noexcept = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  ~Event() = default;

  bool valid() const;
  void set();
  void reset();
  // True when signalled within timeoutMs (kInfinite waits without limit).
  bool wait(int timeoutMs);

 private:
  friend int waitForAny(std::span<Event* const>, std::span<SocketWatch* const>, int);
  Reset mode_ = Reset::Manual;
  UniqueNativeHandle handle_;
};

// What a SocketWatch waits for.
enum class Watch { Accept, ReadOrClose };

// The event object a SocketWatch selects its socket onto: a WSAEVENT on Windows (WSACloseEvent);
// POSIX needs none.
void closeSocketEvent(NativeHandle event) noexcept;
struct SocketEventTraits {
  using Type = NativeHandle;
  static Type empty() noexcept { return kInvalidHandle; }
  static void close(Type value) noexcept { closeSocketEvent(value); }
};

// The selection of a socket's network events onto an event object, held as the socket; closing
// cancels it (WSAEventSelect with no events). POSIX selects nothing and has nothing to cancel.
void cancelSocketSelection(NativeSocket socket) noexcept;
struct SocketSelectionTraits {
  using Type = NativeSocket;
  static Type empty() noexcept { return kInvalidSocket; }
  static void close(Type value) noexcept { cancelSocketSelection(value); }
};

// Lets waitForAny wait on a socket beside events. On Windows this is an event object selected
// on the socket with WSAEventSelect (which also makes the socket non-blocking); the destructor
// cancels the selection. On POSIX it is the descriptor for poll. The socket must outlive it, and
// every send on the socket while it exists must be given it (see sendAll).
class SocketWatch {
 public:
  SocketWatch(const UniqueSocket& socket, Watch what);
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;
  ~SocketWatch() = default;

  bool valid() const;
  // After waitForAny reported this watch: reads (and on Windows resets) what happened. True
  // when the watched condition holds; `error` carries an error the system reported for it.
  bool takeReady(SystemError& error);

 private:
  friend int waitForAny(std::span<Event* const>, std::span<SocketWatch* const>, int);
  friend bool sendAll(const UniqueSocket&, std::span<const std::string_view>, int, std::uint64_t,
                      const SocketWatch*);
  [[maybe_unused]] Watch what_;  // read on Windows, where it picks the events to select
  // Declared in this order so that the selection is cancelled before its event is closed.
  UniqueAny<SocketEventTraits> event_;
  UniqueAny<SocketSelectionTraits> selection_;  // the watched socket while the watch is valid
  short revents_ = 0;                           // POSIX: what the last poll saw on the socket
};

inline constexpr int kInfinite = -1;
inline constexpr int kWaitTimedOut = -1;
inline constexpr int kWaitFailed = -2;
// Waits until one of `events` is signalled or one of `watches` is ready, at most timeoutMs
// (kInfinite: no limit). Gives the index of the first ready one counting events first, then
// watches; kWaitTimedOut or kWaitFailed. An auto-reset event is consumed by the wait that
// reports it. At most 62 objects in all.
int waitForAny(std::span<Event* const> events, std::span<SocketWatch* const> watches, int timeoutMs);

}  // namespace dorivo::platform
