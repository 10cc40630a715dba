#include "api/process_usage.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#include <tlhelp32.h>

namespace dorivo::test {

// Threads from a system-wide thread snapshot, filtered to this process; memory from the working
// set counters.
std::optional<ProcessUsage> processUsage() {
  ProcessUsage usage;
  const DWORD self = GetCurrentProcessId();
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++usage.threads;
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return std::nullopt;
  usage.residentBytes = counters.WorkingSetSize;
  usage.peakResidentBytes = counters.PeakWorkingSetSize;
  if (usage.threads == 0) return std::nullopt;
  return usage;
}

}  // namespace dorivo::test
