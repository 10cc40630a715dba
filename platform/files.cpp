/*
 * Opens a file for reading together with its final path, trying the link-free open first, and
 * holds the test switches that make the next write, flush or replace fail.
 */
#include <atomic>
#include <utility>

#include "platform/files.h"

namespace dorivo::platform {

File File::openReadFinal(const std::filesystem::path& path, SystemError& error, FileInfo& info,
                         std::filesystem::path& finalPath) {
  // A File from the quick way, open or closed with its error, is the answer; nullopt falls through
  // to the usual open.
  if (std::optional<File> plain = openReadWithoutLinks(path, error, info)) {
    if (plain->isOpen()) finalPath = path;
    return std::move(*plain);
  }
  File file = openRead(path, error, info);
  if (!file.isOpen()) return file;
  std::optional<std::filesystem::path> found = file.finalPath();
  if (!found) {
    file.close();
    error = SystemError{SysError::FileNotFound, 0};
    return file;
  }
  finalPath = std::move(*found);
  return file;
}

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

// exchange reads and clears the flag in one step, so a flag set once fails exactly one call, even
// across threads.
bool FileFaults::takeWrite() { return writeFault.exchange(false); }
bool FileFaults::takeFlush() { return flushFault.exchange(false); }
bool FileFaults::takeReplace() { return replaceFault.exchange(false); }

}  // namespace dorivo::platform
