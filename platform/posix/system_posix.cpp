#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/posix/utf16_posix.h"
#include "platform/mutex.h"
#include "platform/system.h"

namespace dorivo::platform {
namespace {

std::atomic<bool> consoleAttached{false};
Mutex consoleLock;

}  // namespace

std::uint64_t tickMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

UtcTime utcNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::tm parts{};
  ::gmtime_r(&now.tv_sec, &parts);
  return UtcTime{static_cast<unsigned>(parts.tm_year + 1900), static_cast<unsigned>(parts.tm_mon + 1),
                 static_cast<unsigned>(parts.tm_mday),        static_cast<unsigned>(parts.tm_hour),
                 static_cast<unsigned>(parts.tm_min),         static_cast<unsigned>(parts.tm_sec),
                 static_cast<unsigned>(now.tv_nsec / 1000000)};
}

bool secureRandom(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  // getrandom hands out at most 32 MiB per call and may be interrupted; loop until full.
  while (size > 0) {
    ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::uint32_t processId() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::filesystem::path> executablePath() {
  std::string buffer(PATH_MAX, '\0');
  ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(length));
  return std::filesystem::path(buffer);
}

std::optional<std::u16string> environmentVariable(const std::u16string& name) {
  std::optional<std::string> narrowName = utf16ToUtf8(name);
  if (!narrowName) return std::nullopt;
  const char* value = std::getenv(narrowName->c_str());
  if (value == nullptr) return std::nullopt;
  return utf8ToUtf16(value);
}

bool setEnvironmentVariable(const std::u16string& name, const std::optional<std::u16string>& value) {
  std::optional<std::string> narrowName = utf16ToUtf8(name);
  if (!narrowName || narrowName->empty() || narrowName->find('=') != std::string::npos) return false;
  if (!value) return ::unsetenv(narrowName->c_str()) == 0;
  std::optional<std::string> narrowValue = utf16ToUtf8(*value);
  return narrowValue && ::setenv(narrowName->c_str(), narrowValue->c_str(), 1) == 0;
}

void attachParentConsole() { consoleAttached = true; }

void consoleWriteLine(std::string_view utf8, ConsoleStream stream) {
  if (!consoleAttached) return;
  int fd = stream == ConsoleStream::Err ? STDERR_FILENO : STDOUT_FILENO;
  std::string line(utf8);
  line += '\n';
  MutexLock guard(consoleLock);
  // A reader that went away must cost the line, not the process: hold SIGPIPE back for this
  // thread and swallow the one a failed write raised.
  sigset_t pipeSignal, previous;
  ::sigemptyset(&pipeSignal);
  ::sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool wasPending = false;
  sigset_t pending;
  if (::sigpending(&pending) == 0) wasPending = ::sigismember(&pending, SIGPIPE) == 1;
  std::size_t done = 0;
  bool broken = false;
  while (done < line.size()) {
    ssize_t written = ::write(fd, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      broken = written < 0 && errno == EPIPE;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  if (broken && !wasPending) {
    timespec noWait{};
    while (::sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void keepLargeBlocksReturnable() {
  // glibc raises its threshold for mapping a block of its own after such a block is freed, so
  // after the first large body every later one would come from the heap and stay resident once
  // freed. A fixed threshold keeps large blocks mapped, and unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
}

void returnFreeMemory() { malloc_trim(0); }

}  // namespace dorivo::platform
