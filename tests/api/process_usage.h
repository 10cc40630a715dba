#pragma once
// What this process holds right now, as the system counts it: for tests that must show that a
// storm of clients leaves the thread count and the memory bounded.
#include <cstdint>
#include <optional>

namespace dorivo::test {

struct ProcessUsage {
  int threads = 0;
  std::uint64_t residentBytes = 0;      // resident set (Windows: working set)
  std::uint64_t peakResidentBytes = 0;  // the most the process ever had resident
};

// nullopt when the system does not tell.
std::optional<ProcessUsage> processUsage();

}  // namespace dorivo::test
