#include <arpa/inet.h>
#include <climits>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "platform/socket_address.h"
#include "platform/posix/system_error_posix.h"
#include "platform/posix/unique_fd.h"
#include "platform/system.h"

namespace dorivo::platform {
namespace {

int fdOf(const UniqueSocket& socket) { return static_cast<int>(socket.get()); }

SystemError lastError() { return errnoError(errno); }

bool setIntOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// The poll time-out for a wait of timeoutMs (kInfinite stays -1).
int pollTimeout(int timeoutMs) { return timeoutMs < 0 ? -1 : timeoutMs; }

// Takes an auto-reset event's signal; false when another waiter took it first.
bool consume(int eventFd) {
  std::uint64_t value;
  return ::read(eventFd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

}  // namespace

void closeNativeSocket(NativeSocket socket) noexcept { ::close(static_cast<int>(socket)); }
// A watch here holds no event object and makes no selection (poll needs neither).
void closeSocketEvent(NativeHandle /*event*/) noexcept {}
void cancelSocketSelection(NativeSocket /*socket*/) noexcept {}

NetworkSession::NetworkSession() = default;
NetworkSession::~NetworkSession() = default;

std::uint32_t windowsSocketCode(const SystemError& error) {
  if (error.code == EADDRINUSE) return kWsaeAddrInUse;
  if (error.code == EACCES) return kWsaeAccess;
  return error.code;
}

UniqueSocket openListenSocket(std::uint16_t port, bool ipv6, std::uint32_t ipv4, SystemError& error) {
  UniqueSocket socket(static_cast<NativeSocket>(
      ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)));
  if (!socket || socket.get() == static_cast<NativeSocket>(-1)) {
    error = lastError();
    return UniqueSocket();
  }
  const int fd = fdOf(socket);
  // Linux refuses a second listener on the port without SO_REUSEPORT; SO_REUSEADDR only lets a
  // restart bind while old connections linger in TIME_WAIT, as a Windows restart can.
  bool ok = setIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  if (ok && ipv6) ok = setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
  if (ok) {
    const SocketAddress address = socketAddress(ipv6, ipv4, port);
    ok = ::bind(fd, address.get(), static_cast<socklen_t>(address.size)) == 0;
  }
  if (ok) ok = ::listen(fd, SOMAXCONN) == 0;
  if (!ok) {
    error = lastError();
    return UniqueSocket();
  }
  return socket;
}

std::uint16_t boundPort(const UniqueSocket& socket) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getsockname(fdOf(socket), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

UniqueSocket acceptConnection(const UniqueSocket& listening, PeerAddress& peer, SystemError& error) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  const int fd = ::accept4(fdOf(listening), reinterpret_cast<sockaddr*>(&address), &size,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    error = lastError();
    return UniqueSocket();
  }
  UniqueSocket socket(static_cast<NativeSocket>(fd));
  peer = PeerAddress{};
  if (address.ss_family == AF_INET) {
    peer.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr);
  } else {
    peer.ipv6 = true;
  }
  if (!setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1)) {
    error = lastError();
    return UniqueSocket();
  }
  return socket;
}

UniqueSocket connectLoopback(std::uint16_t port, bool ipv6, SystemError& error) {
  const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = lastError();
    return UniqueSocket();
  }
  UniqueSocket socket(static_cast<NativeSocket>(fd));
  const SocketAddress address = socketAddress(ipv6, kLoopbackIpv4, port);
  const int result = ::connect(fd, address.get(), static_cast<socklen_t>(address.size));
  if (result != 0 || !setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
    error = lastError();
    return UniqueSocket();
  }
  return socket;
}

Readiness waitReadable(const UniqueSocket& socket, int timeoutMs) {
  pollfd entry{fdOf(socket), POLLIN, 0};
  const int result = ::poll(&entry, 1, pollTimeout(timeoutMs));
  if (result < 0) return errno == EINTR ? Readiness::TimedOut : Readiness::Failed;
  if (result == 0) return Readiness::TimedOut;
  return (entry.revents & POLLNVAL) != 0 ? Readiness::Failed : Readiness::Ready;
}

std::ptrdiff_t receiveSome(const UniqueSocket& socket, void* buffer, std::size_t size) {
  const ssize_t got = ::recv(fdOf(socket), buffer, size, 0);
  if (got >= 0) return got;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kWouldBlock : -1;
}

namespace {

// Waits until `fd` has room to send, at most stallMs and never past the deadline. False when
// neither room nor an error came in time (an error shows up in the next send).
bool waitForRoom(int fd, int stallMs, std::uint64_t deadlineTick) {
  const std::uint64_t now = tickMs();
  if (now >= deadlineTick) return false;
  const auto wait = static_cast<int>(std::min<std::uint64_t>(deadlineTick - now, static_cast<std::uint64_t>(stallMs)));
  pollfd entry{fd, POLLOUT, 0};
  const int ready = ::poll(&entry, 1, wait);
  if (ready == 0) return false;
  return ready > 0 || errno == EINTR;
}

bool sendPieces(int fd, std::span<const std::string_view> pieces, int flags, int stallMs,
                std::uint64_t deadlineTick) {
  // Heads and small answers come in a few pieces: no allocation for them.
  constexpr std::size_t kLocal = 8;
  iovec local[kLocal];
  std::vector<iovec> heap;
  iovec* vectors = local;
  std::size_t count = 0;
  for (std::string_view piece : pieces) count += piece.empty() ? 0 : 1;
  if (count > kLocal) {
    heap.resize(count);
    vectors = heap.data();
  }
  count = 0;
  for (std::string_view piece : pieces) {
    if (!piece.empty()) vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
  }
  std::size_t first = 0;
  while (first < count) {
    if (tickMs() >= deadlineTick) return false;
    msghdr message{};
    message.msg_iov = vectors + first;
    message.msg_iovlen = std::min<std::size_t>(count - first, static_cast<std::size_t>(IOV_MAX));
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | flags);
    if (sent > 0) {
      auto left = static_cast<std::size_t>(sent);
      while (left > 0 && left >= vectors[first].iov_len) left -= vectors[first++].iov_len;
      if (left > 0) {
        vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
        vectors[first].iov_len -= left;
      }
      continue;
    }
    if (sent == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // The peer's window is full: wait for room, at most the stall limit and the deadline.
    if (!waitForRoom(fd, stallMs, deadlineTick)) return false;
  }
  return true;
}

}  // namespace

// Waiting for room with poll leaves nothing on the socket, so a watch changes nothing here.
bool sendAll(const UniqueSocket& socket, std::span<const std::string_view> pieces, int stallMs,
             std::uint64_t deadlineTick, const SocketWatch* /*watch*/) {
  return sendPieces(fdOf(socket), pieces, 0, stallMs, deadlineTick);
}

bool sendFile(const UniqueSocket& socket, std::string_view head, File& file, std::uint64_t size,
              int stallMs, std::uint64_t deadlineTick, const SocketWatch* /*watch*/) {
  const int fd = fdOf(socket);
  // sendfile has no MSG_NOSIGNAL: writing to a peer that has gone would raise SIGPIPE, whose
  // default ends the whole process. The calling thread blocks it (once) instead; the failure
  // then comes back as EPIPE, and the signal stays pending on this thread alone, unseen.
  thread_local bool pipeSignalBlocked = false;
  if (!pipeSignalBlocked) {
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pipeSignalBlocked = ::pthread_sigmask(SIG_BLOCK, &pipeOnly, nullptr) == 0;
    if (!pipeSignalBlocked) return sendFileInPieces(socket, head, file, size, stallMs, deadlineTick);
  }
  // MSG_MORE holds the head back so that it leaves in one segment with the file's first bytes;
  // the last sendfile call below pushes everything out.
  if (!sendPieces(fd, std::span(&head, 1), size > 0 ? MSG_MORE : 0, stallMs, deadlineTick)) return false;
  const int fileFd = descriptorOf(file.handle());
  off_t offset = 0;
  while (static_cast<std::uint64_t>(offset) < size) {
    if (tickMs() >= deadlineTick) return false;
    const auto want = static_cast<std::size_t>(
        std::min<std::uint64_t>(size - static_cast<std::uint64_t>(offset), std::uint64_t{1} << 30));
    const ssize_t sent = ::sendfile(fd, fileFd, &offset, want);
    if (sent > 0) continue;
    if (sent == 0) return false;  // the file ended before its size: it shrank since it was sized
    if (errno == EINTR) continue;
    if ((errno == EINVAL || errno == ENOSYS) && offset == 0) {
      // A file system that can't hand its pages to a socket: read and send instead.
      return sendFileInPieces(socket, {}, file, size, stallMs, deadlineTick);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (!waitForRoom(fd, stallMs, deadlineTick)) return false;
  }
  return true;
}

std::ptrdiff_t sendSome(const UniqueSocket& socket, std::span<const std::string_view> pieces) {
  iovec vectors[4];
  std::size_t count = 0;
  for (std::string_view piece : pieces) {
    if (piece.empty() || count == std::size(vectors)) continue;
    vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
  }
  if (count == 0) return 0;
  msghdr message{};
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  while (true) {
    const ssize_t sent = ::sendmsg(fdOf(socket), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
  }
}

Readiness waitWritableAny(std::span<const UniqueSocket* const> sockets, int timeoutMs) {
  std::vector<pollfd> entries;
  entries.reserve(sockets.size());
  for (const UniqueSocket* socket : sockets) entries.push_back(pollfd{fdOf(*socket), POLLOUT, 0});
  const int ready = ::poll(entries.data(), entries.size(), pollTimeout(timeoutMs));
  if (ready > 0) return Readiness::Ready;
  if (ready == 0) return Readiness::TimedOut;
  return errno == EINTR ? Readiness::Ready : Readiness::Failed;
}

bool shutdownSend(const UniqueSocket& socket) { return ::shutdown(fdOf(socket), SHUT_WR) == 0; }
bool shutdownBoth(const UniqueSocket& socket) { return ::shutdown(fdOf(socket), SHUT_RDWR) == 0; }

bool setAbortiveClose(const UniqueSocket& socket) {
  linger value{1, 0};
  return ::setsockopt(fdOf(socket), SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0;
}

Event::Event(Reset mode) : mode_(mode), handle_(nativeHandle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))) {}

bool Event::valid() const { return handle_.valid(); }

void Event::set() {
  const std::uint64_t one = 1;
  // EAGAIN would mean the counter is near overflow, which is still "signalled".
  [[maybe_unused]] const ssize_t written = ::write(descriptorOf(handle_.get()), &one, sizeof one);
}

void Event::reset() {
  std::uint64_t value;
  [[maybe_unused]] const ssize_t got = ::read(descriptorOf(handle_.get()), &value, sizeof value);
}

bool Event::wait(int timeoutMs) {
  Event* self[] = {this};
  return waitForAny(self, {}, timeoutMs) == 0;
}

SocketWatch::SocketWatch(const UniqueSocket& socket, Watch what) : what_(what), selection_(socket.get()) {}

bool SocketWatch::valid() const { return selection_.valid(); }

bool SocketWatch::takeReady(SystemError& error) {
  const short revents = std::exchange(revents_, short{0});
  if ((revents & POLLNVAL) != 0) {
    error = errnoError(EBADF);
    return false;
  }
  return revents != 0;
}

int waitForAny(std::span<Event* const> events, std::span<SocketWatch* const> watches, int timeoutMs) {
  std::vector<pollfd> entries;
  entries.reserve(events.size() + watches.size());
  for (Event* event : events) entries.push_back(pollfd{descriptorOf(event->handle_.get()), POLLIN, 0});
  for (SocketWatch* watch : watches) {
    // Read readiness also reports a hang-up and an error; accept readiness is POLLIN too.
    entries.push_back(pollfd{static_cast<int>(watch->selection_.get()), POLLIN, 0});
  }
  const std::uint64_t deadline =
      timeoutMs < 0 ? std::numeric_limits<std::uint64_t>::max() : tickMs() + static_cast<std::uint64_t>(timeoutMs);
  while (true) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const std::uint64_t now = tickMs();
      wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    }
    const int result = ::poll(entries.data(), entries.size(), wait);
    if (result < 0) {
      if (errno == EINTR) continue;
      return kWaitFailed;
    }
    if (result == 0) return kWaitTimedOut;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].revents == 0) continue;
      if (i < events.size()) {
        if ((entries[i].revents & POLLNVAL) != 0) return kWaitFailed;
        // An auto-reset event goes to one waiter; another may have taken it first.
        if (events[i]->mode_ == Event::Reset::Auto && !consume(entries[i].fd)) continue;
        return static_cast<int>(i);
      }
      watches[i - events.size()]->revents_ = entries[i].revents;
      return static_cast<int>(i);
    }
    for (pollfd& entry : entries) entry.revents = 0;
  }
}

}  // namespace dorivo::platform
