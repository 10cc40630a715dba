#pragma once
// Request bodies: the checks before any body byte is read, and the reader for both framings.
// Both give nothing on success or the status of the refusal for sendText.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/listener.h"
#include "http/request.h"
#include "http/status.h"

namespace dorivo {

// Origin exactly `expectedOrigin`, Content-Type exactly application/json, Content-Length within
// `limit`, Expect absent or 100-continue (then the interim answer is sent here).
// Refusals: Forbidden, UnsupportedMediaType, ContentTooLarge, ExpectationFailed, or BadRequest
// when the interim answer can't be sent.
std::optional<Status> checkBodyHead(SocketReader& reader, const Request& request,
                                 std::string_view expectedOrigin, std::uint64_t limit);

// Appends the body (Content-Length or chunked) to `body` within `limit` bytes and the reader's
// body time limit. Refusals: ContentTooLarge, BadRequest.
std::optional<Status> readBody(SocketReader& reader, const Request& request, std::string& body,
                            std::uint64_t limit);

// Reads the body (either framing) within `limit` and drops it as it comes, keeping nothing: for
// a message that nobody will receive. Refusals as readBody.
std::optional<Status> discardBody(SocketReader& reader, const Request& request, std::uint64_t limit);

// Bodies at least this large give their memory back to the system once let go.
inline constexpr std::size_t kLargeBodyBytes = 1048576;

// Holds a request body for a handler. When it goes, a large one's memory goes back to the system
// (platform::returnFreeMemory), so that resident memory falls back after a burst.
class BodyBuffer {
 public:
  BodyBuffer() = default;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;
  ~BodyBuffer();
  std::string text;
};

// Moves exactly `count` bytes from the connection into `body` (or drops them when null).
// False when the connection fails first.
bool readExact(SocketReader& reader, std::uint64_t count, std::string* body);

}  // namespace dorivo
