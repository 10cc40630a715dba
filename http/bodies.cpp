#include "http/bodies.h"

#include <algorithm>

#include "http/responses.h"
#include "platform/system.h"
#include "text/text.h"

namespace dorivo {
namespace {

constexpr Status kBadRequest = Status::BadRequest;
constexpr Status kTooLarge = Status::ContentTooLarge;

// Waits until the buffer holds a CRLF; gives its offset, or npos when the connection fails first.
std::size_t waitForLineEnd(SocketReader& reader) {
  std::size_t searchFrom = 0;
  while (true) {
    const std::size_t end = reader.buffer.find("\r\n", searchFrom);
    if (end != std::string::npos) return end;
    // Keep a trailing CR in view: its LF may come with the next read.
    searchFrom = reader.buffer.empty() ? 0 : reader.buffer.size() - 1;
    if (!reader.readMore(reader.limits().headBytes)) return std::string::npos;
  }
}

bool waitForBytes(SocketReader& reader, std::size_t count) {
  while (reader.buffer.size() < count) {
    if (!reader.readMore(reader.limits().headBytes)) return false;
  }
  return true;
}

// `body` null: the data is dropped as it comes.
std::optional<Status> readChunked(SocketReader& reader, std::string* body, std::uint64_t limit) {
  const std::size_t framingLimit = reader.limits().chunkFramingBytes;
  std::size_t framing = 0;
  std::uint64_t total = 0;
  while (true) {
    const std::size_t lineEnd = waitForLineEnd(reader);
    if (lineEnd == std::string::npos) return kBadRequest;
    if (framing + lineEnd + 2 > framingLimit) return kBadRequest;
    const std::string_view line(reader.buffer.data(), lineEnd);
    const std::string_view digits = line.substr(0, line.find(';'));  // extensions are ignored
    if (digits.empty()) return kBadRequest;
    std::uint64_t size = 0;
    for (char c : digits) {
      const int digit = hexValue(c);
      if (digit < 0) return kBadRequest;
      size = std::min(size * 16 + static_cast<std::uint64_t>(digit), limit + 1);
    }
    if (total + size > limit) return kTooLarge;
    reader.buffer.erase(0, lineEnd + 2);
    framing += lineEnd + 2;
    if (size == 0) break;
    if (!readExact(reader, size, body)) return kBadRequest;
    if (!waitForBytes(reader, 2)) return kBadRequest;
    if (reader.buffer.compare(0, 2, "\r\n") != 0) return kBadRequest;
    reader.buffer.erase(0, 2);
    total += size;
  }
  // Trailer fields: checked for shape, otherwise ignored. The final CRLF stays in the buffer;
  // a connection that carried a body is never reused.
  while (true) {
    if (!waitForBytes(reader, 2)) return kBadRequest;
    if (reader.buffer.compare(0, 2, "\r\n") == 0) return std::nullopt;
    const std::size_t lineEnd = waitForLineEnd(reader);
    if (lineEnd == std::string::npos) return kBadRequest;
    framing += lineEnd + 2;
    if (framing > framingLimit) return kBadRequest;
    const std::string_view line(reader.buffer.data(), lineEnd);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) return kBadRequest;
    reader.buffer.erase(0, lineEnd + 2);
  }
}

}  // namespace

std::optional<Status> checkBodyHead(SocketReader& reader, const Request& request,
                                 std::string_view expectedOrigin, std::uint64_t limit) {
  if (request.origin.empty() || request.origin != expectedOrigin) return Status::Forbidden;
  if (request.contentType != "application/json") return Status::UnsupportedMediaType;
  if (request.contentLength > limit) return kTooLarge;
  if (request.expect.empty()) return std::nullopt;
  if (request.expect != "100-continue") return Status::ExpectationFailed;
  // Only now, with the checks passed, is the client invited to send its body.
  if (!reader.client().send("HTTP/1.1 100 Continue\r\n\r\n")) return kBadRequest;
  return std::nullopt;
}

std::optional<Status> readBody(SocketReader& reader, const Request& request, std::string& body,
                            std::uint64_t limit) {
  reader.setDeadlineIn(reader.limits().bodyMs);
  if (request.chunked) return readChunked(reader, &body, limit);
  if (request.contentLength > limit) return kTooLarge;
  // No room is set aside for the declared length: the body grows as its bytes arrive.
  if (!readExact(reader, request.contentLength, &body)) return kBadRequest;
  return std::nullopt;
}

std::optional<Status> discardBody(SocketReader& reader, const Request& request, std::uint64_t limit) {
  reader.setDeadlineIn(reader.limits().bodyMs);
  if (request.chunked) return readChunked(reader, nullptr, limit);
  if (request.contentLength > limit) return kTooLarge;
  if (!readExact(reader, request.contentLength, nullptr)) return kBadRequest;
  return std::nullopt;
}

BodyBuffer::~BodyBuffer() {
  const bool large = text.capacity() >= kLargeBodyBytes;
  std::string().swap(text);
  if (large) platform::returnFreeMemory();
}

bool readExact(SocketReader& reader, std::uint64_t count, std::string* body) {
  // What the buffer holds first, then a large body is received straight into its own storage.
  const auto fromBuffer = [&] {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, reader.buffer.size()));
    if (body != nullptr) body->append(reader.buffer, 0, take);
    reader.buffer.erase(0, take);
    count -= take;
  };
  fromBuffer();
  if (body != nullptr && count > reader.limits().headBytes) {
    // The string grows a piece at a time as bytes come, so a client that announces 8 MiB and
    // sends nothing costs no resident memory.
    constexpr std::size_t kPiece = 262144;
    std::size_t filled = body->size();
    const std::size_t total = filled + static_cast<std::size_t>(count);
    while (filled < total) {
      if (filled == body->size()) body->resize(std::min(total, filled + kPiece));
      const std::size_t got = reader.readInto(body->data() + filled, body->size() - filled);
      if (got == 0) {
        body->resize(filled);
        return false;
      }
      filled += got;
    }
    return true;
  }
  while (count > 0) {
    if (!reader.readMore(reader.limits().headBytes)) return false;
    fromBuffer();
  }
  return true;
}

}  // namespace dorivo
