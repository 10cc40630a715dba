#include "app/console.h"

#include <mutex>
#include <utility>

#include "platform/system.h"

namespace dorivo {
namespace {

std::mutex sinkLock;
ConsoleSink& sinkSlot() {
  static ConsoleSink sink;
  return sink;
}

}  // namespace

void writeConsoleLine(std::string_view text, bool toError) {
  {
    std::lock_guard guard(sinkLock);
    if (sinkSlot()) {
      sinkSlot()(text, toError);
      return;
    }
  }
  platform::consoleWriteLine(text, toError ? platform::ConsoleStream::Err
                                           : platform::ConsoleStream::Out);
}

ConsoleSink setConsoleSink(ConsoleSink sink) {
  std::lock_guard guard(sinkLock);
  return std::exchange(sinkSlot(), std::move(sink));
}

}  // namespace dorivo
