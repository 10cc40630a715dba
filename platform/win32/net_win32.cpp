#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/net.h"
#include "platform/socket_address.h"
#include "platform/system.h"
#include "platform/win32/system_error_win32.h"
#include "platform/win32/unique_win32.h"

namespace dorivo::platform {
namespace {

SOCKET handleOf(const UniqueSocket& socket) { return static_cast<SOCKET>(socket.get()); }

// WSAGetLastError of the call just made, before anything else can overwrite it.
SystemError lastSocketError() { return win32Error(static_cast<DWORD>(::WSAGetLastError())); }

bool setIntOption(SOCKET socket, int level, int name, int value) {
  return ::setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// A new event object for network events; kInvalidHandle when none could be made.
UniqueAny<SocketEventTraits> createSocketEvent() {
  return UniqueAny<SocketEventTraits>(nativeHandle(::WSACreateEvent()));
}

// Waits for one socket by selecting network events onto an event object for the length of the
// wait. Not select() or WSAPoll: under Wine 8 those go through a poll request whose timeout can
// race a socket event and abort the wineserver, taking every Wine process with it.
// The event is made for each wait, not kept per thread: mingw-w64 runs a thread_local object's
// destructor after it has freed the object's storage (GCC bug 80816), so closing it at thread
// exit would write into freed memory.
Readiness waitForNetworkEvents(SOCKET socket, long wanted, int timeoutMs) {
  const UniqueAny<SocketEventTraits> owned = createSocketEvent();
  if (!owned) return Readiness::Failed;
  WSAEVENT event = win32Handle(owned.get());
  // Selecting records at once what already holds (data waiting, room to send, a pending
  // connection), so nothing that happened before the wait is missed.
  if (::WSAEventSelect(socket, event, wanted) != 0) return Readiness::Failed;
  const DWORD result =
      ::WSAWaitForMultipleEvents(1, &event, FALSE, timeoutMs < 0 ? WSA_INFINITE : static_cast<DWORD>(timeoutMs), FALSE);
  WSANETWORKEVENTS happened{};
  ::WSAEnumNetworkEvents(socket, event, &happened);
  ::WSAEventSelect(socket, nullptr, 0);
  if (result == WSA_WAIT_TIMEOUT) return Readiness::TimedOut;
  return result == WSA_WAIT_EVENT_0 ? Readiness::Ready : Readiness::Failed;
}

// True when a receive would not block: data, the end of the stream or an error is there. The
// end is reported as a network event only once per socket, so a wait after a reader consumed
// that event would otherwise sit out its whole time.
bool receiveWouldNotBlock(SOCKET socket) {
  char byte;
  if (::recv(socket, &byte, 1, MSG_PEEK) >= 0) return true;
  const int code = ::WSAGetLastError();
  return code != WSAEWOULDBLOCK && code != WSAENOTCONN;  // a listening socket waits for FD_ACCEPT
}

Readiness waitReadableSocket(SOCKET socket, int timeoutMs) {
  if (receiveWouldNotBlock(socket)) return Readiness::Ready;
  return waitForNetworkEvents(socket, FD_READ | FD_CLOSE | FD_ACCEPT, timeoutMs);
}

// After a send failed with WSAEWOULDBLOCK (which re-enables FD_WRITE): waits for room. A socket
// has room for one selection only, so one under a SocketWatch (`watched`) keeps the watch's and
// is looked at again after a short pause instead; only event streams send on watched sockets,
// and only a stalled page fills them.
Readiness waitWritableSocket(SOCKET socket, bool watched, int timeoutMs) {
  if (watched) {
    ::Sleep(static_cast<DWORD>(std::clamp(timeoutMs, 0, 10)));
    return Readiness::Ready;
  }
  return waitForNetworkEvents(socket, FD_WRITE | FD_CLOSE, timeoutMs);
}

}  // namespace

void closeNativeSocket(NativeSocket socket) noexcept { ::closesocket(static_cast<SOCKET>(socket)); }
void closeSocketEvent(NativeHandle event) noexcept { ::WSACloseEvent(win32Handle(event)); }
void cancelSocketSelection(NativeSocket socket) noexcept {
  ::WSAEventSelect(static_cast<SOCKET>(socket), nullptr, 0);
}

NetworkSession::NetworkSession() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WinSock を使えません");
  if (data.wVersion != MAKEWORD(2, 2)) {
    ::WSACleanup();
    throw std::runtime_error("WinSock を使えません");
  }
}

NetworkSession::~NetworkSession() { ::WSACleanup(); }

std::uint32_t windowsSocketCode(const SystemError& error) { return error.code; }

UniqueSocket openListenSocket(std::uint16_t port, bool ipv6, std::uint32_t ipv4, SystemError& error) {
  UniqueSocket socket(static_cast<NativeSocket>(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!socket) {
    error = lastSocketError();
    return UniqueSocket();
  }
  const SOCKET handle = handleOf(socket);
  bool ok = setIntOption(handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
  if (ok && ipv6) ok = setIntOption(handle, IPPROTO_IPV6, IPV6_V6ONLY, 1);
  if (ok) {
    const SocketAddress address = socketAddress(ipv6, ipv4, port);
    ok = ::bind(handle, address.get(), address.size) == 0;
  }
  if (ok) ok = ::listen(handle, SOMAXCONN) == 0;
  if (!ok) {
    error = lastSocketError();
    return UniqueSocket();
  }
  return socket;
}

std::uint16_t boundPort(const UniqueSocket& socket) {
  sockaddr_storage address{};
  int size = sizeof address;
  if (::getsockname(handleOf(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) return ::ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ::ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

UniqueSocket acceptConnection(const UniqueSocket& listening, PeerAddress& peer, SystemError& error) {
  sockaddr_storage address{};
  int size = sizeof address;
  UniqueSocket socket(static_cast<NativeSocket>(
      ::accept(handleOf(listening), reinterpret_cast<sockaddr*>(&address), &size)));
  if (!socket) {
    error = lastSocketError();
    return UniqueSocket();
  }
  peer = PeerAddress{};
  if (address.ss_family == AF_INET) {
    peer.ipv4 = ::ntohl(reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr);
  } else {
    peer.ipv6 = true;
  }
  const SOCKET handle = handleOf(socket);
  // The accepted socket inherits the listening socket's event selection; drop it. The socket
  // stays non-blocking: every receive and send here waits with a deadline of its own.
  u_long nonBlocking = 1;
  if (::WSAEventSelect(handle, nullptr, 0) != 0 || ::ioctlsocket(handle, FIONBIO, &nonBlocking) != 0 ||
      !setIntOption(handle, IPPROTO_TCP, TCP_NODELAY, 1)) {
    error = lastSocketError();
    return UniqueSocket();
  }
  return socket;
}

UniqueSocket connectLoopback(std::uint16_t port, bool ipv6, SystemError& error) {
  UniqueSocket socket(static_cast<NativeSocket>(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP)));
  if (!socket) {
    error = lastSocketError();
    return UniqueSocket();
  }
  const SocketAddress address = socketAddress(ipv6, kLoopbackIpv4, port);
  const int result = ::connect(handleOf(socket), address.get(), address.size);
  u_long nonBlocking = 1;
  if (result != 0 || !setIntOption(handleOf(socket), IPPROTO_TCP, TCP_NODELAY, 1) ||
      ::ioctlsocket(handleOf(socket), FIONBIO, &nonBlocking) != 0) {
    error = lastSocketError();
    return UniqueSocket();
  }
  return socket;
}

Readiness waitReadable(const UniqueSocket& socket, int timeoutMs) {
  return waitReadableSocket(handleOf(socket), timeoutMs);
}

std::ptrdiff_t receiveSome(const UniqueSocket& socket, void* buffer, std::size_t size) {
  const int got = ::recv(handleOf(socket), static_cast<char*>(buffer),
                         static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
  if (got >= 0) return got;
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

bool sendAll(const UniqueSocket& socket, std::span<const std::string_view> pieces, int stallMs,
             std::uint64_t deadlineTick, const SocketWatch* watch) {
  // A watch of another socket, or one that could not select, leaves this socket's waits free.
  const bool watched = watch != nullptr && socket.valid() && watch->selection_.get() == socket.get();
  std::vector<WSABUF> buffers;
  buffers.reserve(pieces.size());
  for (std::string_view rest : pieces) {
    while (!rest.empty()) {
      const std::size_t part = std::min<std::size_t>(rest.size(), 1u << 30);
      buffers.push_back(WSABUF{static_cast<ULONG>(part), const_cast<char*>(rest.data())});
      rest.remove_prefix(part);
    }
  }
  std::size_t first = 0;
  std::uint64_t stalledSince = 0;  // tick of the first refused send since the last progress
  while (first < buffers.size()) {
    if (tickMs() >= deadlineTick) return false;
    DWORD sent = 0;
    const int result = ::WSASend(handleOf(socket), buffers.data() + first,
                                 static_cast<DWORD>(buffers.size() - first), &sent, 0, nullptr, nullptr);
    if (result == 0) {
      if (sent == 0) return false;
      stalledSince = 0;
      std::size_t left = sent;
      while (left > 0 && left >= buffers[first].len) left -= buffers[first++].len;
      if (left > 0) {
        buffers[first].buf += left;
        buffers[first].len -= static_cast<ULONG>(left);
      }
      continue;
    }
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // The peer's window is full: wait for room, at most the stall limit and the deadline.
    const std::uint64_t now = tickMs();
    if (stalledSince == 0) stalledSince = now;
    const std::uint64_t limit = std::min(deadlineTick, stalledSince + static_cast<std::uint64_t>(std::max(stallMs, 0)));
    if (now >= limit) return false;
    const auto wait = static_cast<int>(std::min<std::uint64_t>(limit - now, std::numeric_limits<int>::max()));
    if (waitWritableSocket(handleOf(socket), watched, wait) == Readiness::Failed) return false;
  }
  return true;
}

// Windows reads the file and sends it piece by piece under the same limits as sendAll.
bool sendFile(const UniqueSocket& socket, std::string_view head, File& file, std::uint64_t size,
              int stallMs, std::uint64_t deadlineTick, const SocketWatch* watch) {
  return sendFileInPieces(socket, head, file, size, stallMs, deadlineTick, watch);
}

std::ptrdiff_t sendSome(const UniqueSocket& socket, std::span<const std::string_view> pieces) {
  WSABUF buffers[4];
  DWORD count = 0;
  for (std::string_view piece : pieces) {
    if (piece.empty() || count == std::size(buffers)) continue;
    buffers[count++] = WSABUF{static_cast<ULONG>(piece.size()), const_cast<char*>(piece.data())};
  }
  if (count == 0) return 0;
  DWORD sent = 0;
  if (::WSASend(handleOf(socket), buffers, count, &sent, 0, nullptr, nullptr) == 0) {
    return static_cast<std::ptrdiff_t>(sent);
  }
  return ::WSAGetLastError() == WSAEWOULDBLOCK ? kWouldBlock : -1;
}

Readiness waitWritableAny(std::span<const UniqueSocket* const> sockets, int timeoutMs) {
  // select looks at the socket's state only, so it leaves a SocketWatch's selection alone.
  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  for (const UniqueSocket* socket : sockets) {
    if (writable.fd_count == FD_SETSIZE) break;
    FD_SET(handleOf(*socket), &writable);
    FD_SET(handleOf(*socket), &failed);
  }
  if (writable.fd_count == 0) {
    ::Sleep(static_cast<DWORD>(std::max(timeoutMs, 0)));
    return Readiness::TimedOut;
  }
  timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int ready = ::select(0, nullptr, &writable, &failed, timeoutMs < 0 ? nullptr : &limit);
  if (ready > 0) return Readiness::Ready;
  return ready == 0 ? Readiness::TimedOut : Readiness::Failed;
}

bool shutdownSend(const UniqueSocket& socket) { return ::shutdown(handleOf(socket), SD_SEND) == 0; }
bool shutdownBoth(const UniqueSocket& socket) { return ::shutdown(handleOf(socket), SD_BOTH) == 0; }

bool setAbortiveClose(const UniqueSocket& socket) {
  linger value{1, 0};
  return ::setsockopt(handleOf(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&value),
                      sizeof value) == 0;
}

Event::Event(Reset mode)
    : mode_(mode), handle_(nativeHandle(::CreateEventW(nullptr, mode == Reset::Manual, FALSE, nullptr))) {}

bool Event::valid() const { return handle_.valid(); }
void Event::set() { ::SetEvent(win32Handle(handle_.get())); }
void Event::reset() { ::ResetEvent(win32Handle(handle_.get())); }

bool Event::wait(int timeoutMs) {
  return ::WaitForSingleObject(win32Handle(handle_.get()),
                               timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
}

SocketWatch::SocketWatch(const UniqueSocket& socket, Watch what) : what_(what), event_(createSocketEvent()) {
  if (!event_) return;
  const long selected = what == Watch::Accept ? FD_ACCEPT : (FD_READ | FD_CLOSE);
  if (::WSAEventSelect(handleOf(socket), win32Handle(event_.get()), selected) == 0) selection_.reset(socket.get());
}

bool SocketWatch::valid() const { return selection_.valid(); }

bool SocketWatch::takeReady(SystemError& error) {
  WSANETWORKEVENTS happened{};
  const auto socket = static_cast<SOCKET>(selection_.get());
  if (::WSAEnumNetworkEvents(socket, win32Handle(event_.get()), &happened) != 0) {
    error = lastSocketError();
    return false;
  }
  if (what_ == Watch::Accept) {
    if ((happened.lNetworkEvents & FD_ACCEPT) == 0) return false;
    if (happened.iErrorCode[FD_ACCEPT_BIT] != 0) {
      error = win32Error(static_cast<DWORD>(happened.iErrorCode[FD_ACCEPT_BIT]));
      return false;
    }
    return true;
  }
  return (happened.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0;
}

int waitForAny(std::span<Event* const> events, std::span<SocketWatch* const> watches, int timeoutMs) {
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  const std::size_t count = events.size() + watches.size();
  if (count > MAXIMUM_WAIT_OBJECTS) return kWaitFailed;
  std::size_t n = 0;
  for (Event* event : events) handles[n++] = win32Handle(event->handle_.get());
  for (SocketWatch* watch : watches) handles[n++] = win32Handle(watch->event_.get());
  const DWORD limit = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  if (n == 0) {
    ::Sleep(limit);
    return kWaitTimedOut;
  }
  // Auto-reset events are consumed by the wait itself; a socket's event stays signalled until
  // takeReady reads its network events.
  const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(n), handles, FALSE, limit);
  if (result == WAIT_TIMEOUT) return kWaitTimedOut;
  if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + n) return static_cast<int>(result - WAIT_OBJECT_0);
  return kWaitFailed;
}

}  // namespace dorivo::platform
