#include <atomic>

#include "platform/files.h"

namespace dorivo::platform {
namespace {

std::atomic<bool> writeFault{false};
std::atomic<bool> flushFault{false};
std::atomic<bool> replaceFault{false};

}  // namespace

void FileFaults::failNextWrite() { writeFault = true; }
void FileFaults::failNextFlush() { flushFault = true; }
void FileFaults::failNextReplace() { replaceFault = true; }
void FileFaults::clear() {
  writeFault = false;
  flushFault = false;
  replaceFault = false;
}

bool FileFaults::takeWrite() { return writeFault.exchange(false); }
bool FileFaults::takeFlush() { return flushFault.exchange(false); }
bool FileFaults::takeReplace() { return replaceFault.exchange(false); }

}  // namespace dorivo::platform
