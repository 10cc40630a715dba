// Arbitrary bytes as a request head, and then as a whole connection's input. The parser must
// never read outside the head (the copy sits flush against the end of its allocation), must
// keep its promises about what it accepts, and the connection loop must answer or close.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "http/listener.h"
#include "http/request.h"
#include "http/responses.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkHead(const std::uint8_t* data, std::size_t size) {
  auto copy = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(copy.get(), data, size);
  const std::string_view head(copy.get(), size);
  dorivo::Request request;
  if (!dorivo::parseRequestHead(head, request)) return;
  check(head.size() >= 2 && head.ends_with("\r\n"));
  check(head.find("\r\n\r\n") == std::string_view::npos);
  check(dorivo::isToken(request.method));
  check(request.contentLength <= dorivo::kContentLengthClamp);
  if (request.contentLength != 0 || request.chunked || request.method == "POST") check(!request.keepAlive);
  check(!(request.chunked && request.contentLength != 0));
  check(request.host == dorivo::asciiLower(request.host));
  check(request.contentType == dorivo::asciiLower(request.contentType));
  for (char c : request.target) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

// The first byte picks how the rest is cut into arrivals, so the head loop meets every split.
void checkConnection(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::size_t piece = 1 + data[0] % 64;
  std::vector<std::string> arrivals;
  for (std::size_t at = 1; at < size; at += piece) {
    arrivals.emplace_back(reinterpret_cast<const char*>(data) + at, std::min(piece, size - at));
  }
  auto client = std::make_shared<dorivo::MemoryClient>(std::move(arrivals));
  dorivo::ConnectionLimits limits;
  int requests = 0;
  dorivo::serveConnection(client, limits, [&requests](dorivo::SocketReader& reader, dorivo::Request& request) {
    ++requests;
    check(reader.buffer.size() <= 8192);
    return dorivo::sendText(reader.client(),
                            {.status = dorivo::Status::NotFound, .keepAlive = request.keepAlive, .rulesPath = request.target},
                            request.method == "HEAD");
  });
  check(client->sent.empty() || client->sent.starts_with("HTTP/1.1 "));
  if (requests == 0 && !client->sent.empty()) {
    check(client->sent.starts_with("HTTP/1.1 400 ") || client->sent.starts_with("HTTP/1.1 431 "));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkHead(data, size);
  checkConnection(data, size);
  return 0;
}
