#include "api/process_usage.h"

#include <fstream>
#include <sstream>
#include <string>

namespace dorivo::test {

// Linux: /proc/self/status has Threads, VmRSS and VmHWM (both in kB).
std::optional<ProcessUsage> processUsage() {
  std::ifstream status("/proc/self/status");
  if (!status) return std::nullopt;
  ProcessUsage usage;
  int found = 0;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t value = 0;
    fields >> name >> value;
    if (name == "Threads:") {
      usage.threads = static_cast<int>(value);
      ++found;
    } else if (name == "VmRSS:") {
      usage.residentBytes = value * 1024;
      ++found;
    } else if (name == "VmHWM:") {
      usage.peakResidentBytes = value * 1024;
      ++found;
    }
  }
  if (found != 3) return std::nullopt;
  return usage;
}

}  // namespace dorivo::test
