/*
 * Streams a file to a peer through a 16 KiB buffer: sendFileThrough reads piece by piece and hands
 * each piece to a send callback, gathering the head into the first send, and sendFileInPieces
 * supplies sendAll on one socket as that callback.
 */
#include "platform/net.h"

#include <algorithm>
#include <memory>
#include <optional>

namespace dorivo::platform {

bool sendFileThrough(std::string_view head, File& file, std::uint64_t size,
                     const std::function<bool(std::span<const std::string_view>)>& send) {
  constexpr std::size_t kPieceBytes = 16384;  // the most one read takes
  auto buffer = std::make_unique<char[]>(kPieceBytes);
  std::string_view pending = head;  // gathered into the first send
  std::uint64_t remaining = size;
  while (remaining > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kPieceBytes));
    const std::optional<std::size_t> got = file.read(buffer.get(), want);
    // A failed read or an early end stops the loop; a head not yet sent still goes out alone.
    if (!got || *got == 0) {
      if (!pending.empty()) send(std::span(&pending, 1));
      return false;
    }
    const std::string_view pieces[] = {pending, std::string_view(buffer.get(), *got)};
    if (!send(pieces)) return false;
    pending = {};
    remaining -= *got;
  }
  // Size 0 skips the loop, so the head goes out here alone.
  return pending.empty() || send(std::span(&pending, 1));
}

bool sendFileInPieces(const UniqueSocket& socket, std::string_view head, File& file,
                      std::uint64_t size, int stallMs, std::uint64_t deadlineTick,
                      const SocketWatch* watch) {
  return sendFileThrough(head, file, size, [&](std::span<const std::string_view> pieces) {
    return sendAll(socket, pieces, stallMs, deadlineTick, watch);
  });
}

}  // namespace dorivo::platform
