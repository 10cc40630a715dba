#include <windows.h>
#include <bcrypt.h>
#include <malloc.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/system.h"
#include "platform/win32/wide.h"

namespace dorivo::platform {
namespace {

// The console handles: set once by attachParentConsole before any other thread starts, then
// only read. The mutex keeps lines from several threads whole.
HANDLE consoleOut = nullptr;
HANDLE consoleErr = nullptr;
Mutex consoleLock;

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

}  // namespace

std::uint64_t tickMs() { return ::GetTickCount64(); }

UtcTime utcNow() {
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  return UtcTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                 now.wMilliseconds};
}

bool secureRandom(void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size, std::numeric_limits<ULONG>::max()));
    if (!BCRYPT_SUCCESS(
            ::BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    bytes += chunk;
    size -= chunk;
  }
  return true;
}

std::uint32_t processId() { return ::GetCurrentProcessId(); }

std::optional<std::filesystem::path> executablePath() {
  // The longest path Windows can hand out; a result that fills the buffer was cut short.
  constexpr DWORD capacity = 32768;
  std::vector<wchar_t> buffer(capacity);
  DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), capacity);
  if (length == 0 || length >= capacity) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer.data(), length));
}

std::optional<std::u16string> environmentVariable(const std::u16string& name) {
  DWORD needed = ::GetEnvironmentVariableW(wide(name), nullptr, 0);  // counts the NUL
  if (needed == 0) return std::nullopt;
  std::vector<wchar_t> buffer(needed);
  ::SetLastError(ERROR_SUCCESS);
  DWORD length = ::GetEnvironmentVariableW(wide(name), buffer.data(), needed);
  if (length >= needed) return std::nullopt;  // it grew between the two calls
  if (length == 0 && ::GetLastError() != ERROR_SUCCESS) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
}

bool setEnvironmentVariable(const std::u16string& name, const std::optional<std::u16string>& value) {
  return ::SetEnvironmentVariableW(wide(name), value ? wide(*value) : nullptr) != 0;
}

void attachParentConsole() {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  ::GetStartupInfoW(&startup);
  // Access denied means this process has a console already, which serves just as well.
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) return;
  consoleOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
  consoleErr = ::GetStdHandle(STD_ERROR_HANDLE);
  // Handles the parent passed in explicitly (redirection to a pipe or a file) take precedence.
  if ((startup.dwFlags & STARTF_USESTDHANDLES) != 0) {
    if (usable(startup.hStdOutput)) consoleOut = startup.hStdOutput;
    if (usable(startup.hStdError)) consoleErr = startup.hStdError;
  }
}

void consoleWriteLine(std::string_view utf8, ConsoleStream stream) {
  HANDLE handle = stream == ConsoleStream::Err ? consoleErr : consoleOut;
  if (!usable(handle)) return;
  std::string line(utf8);
  line += "\r\n";
  if (line.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
  MutexLock guard(consoleLock);
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    // A real console shows UTF-16 correctly whatever its code page.
    int size = static_cast<int>(line.size());
    int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), size, nullptr, 0);
    std::wstring text;
    if (units > 0) {
      text.assign(static_cast<std::size_t>(units), L'\0');
      if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, line.data(), size, text.data(),
                                units) != units) {
        text.clear();
      }
    }
    if (text.empty()) {
      // Not UTF-8 (a system or library message): written byte for byte rather than dropped.
      text.resize(line.size());
      for (std::size_t i = 0; i < line.size(); ++i) {
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(line[i]));
      }
    }
    DWORD written = 0;
    ::WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  DWORD written = 0;
  ::WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void keepLargeBlocksReturnable() {
  // The Windows heap already takes blocks this large straight from the system (VirtualAlloc)
  // and gives them back when they are freed.
}

void returnFreeMemory() {
  _heapmin();
  HeapCompact(GetProcessHeap(), 0);
}

}  // namespace dorivo::platform
