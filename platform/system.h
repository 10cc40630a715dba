#pragma once
// Small process-wide services: clock, randomness, identity, console.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dorivo::platform {

// Milliseconds since the system started (GetTickCount64 / CLOCK_MONOTONIC); never goes back.
std::uint64_t tickMs();

struct UtcTime {
  unsigned year, month, day, hour, minute, second, millisecond;
};
// The wall clock in UTC (not local time).
UtcTime utcNow();

// Fills `buffer` from the system's preferred secure generator; false when it fails.
bool secureRandom(void* buffer, std::size_t size);

std::uint32_t processId();

// Full path of the running executable, or nullopt when the system can't tell.
std::optional<std::filesystem::path> executablePath();

// Value of an environment variable (empty when set but empty); nullopt when missing or when it
// can't be read whole (POSIX: also when its bytes are not UTF-8).
std::optional<std::u16string> environmentVariable(const std::u16string& name);
// Sets (or with nullopt removes) a variable of this process; false when the system refuses.
// For tests and start-up only: it must not race with other threads reading the environment.
bool setEnvironmentVariable(const std::u16string& name, const std::optional<std::u16string>& value);

// Asks the allocator to hand large blocks (request bodies of up to megabytes) straight from and
// back to the system rather than keeping them for reuse, so a burst of large messages leaves no
// lasting footprint. Call once at start-up, before other threads.
void keepLargeBlocksReturnable();
// Gives the free memory the allocator still holds back to the system. Costs a walk over the
// heap: call it after letting go of something large, not per request.
void returnFreeMemory();

enum class ConsoleStream { Out, Err };
// Attaches to the parent's console (Windows) or uses stdout/stderr (POSIX); after this,
// consoleWriteLine writes there. Before it, lines go nowhere. Call once, before other threads.
void attachParentConsole();
// Writes one line (UTF-8; the line end, "\r\n" on Windows and "\n" on POSIX, is added here) to
// the attached console, or to the pipe or file standing in for it; lost silently otherwise.
// Safe from any thread: each line goes out whole, never interleaved with another.
void consoleWriteLine(std::string_view utf8, ConsoleStream stream);

}  // namespace dorivo::platform
