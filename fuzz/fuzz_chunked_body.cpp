// Arbitrary bytes as a chunked request body, read twice: in one arrival and cut into small
// arrivals. Streaming must not change the outcome, the body stays within its limit, and the
// buffer never grows past the framing limit while a line is awaited.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/bodies.h"
#include "http/listener.h"
#include "http/request.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct Outcome {
  std::optional<dorivo::Status> refusal;  // the refusal's status
  std::string body;
};

Outcome read(std::vector<std::string> arrivals, std::uint64_t limit) {
  auto client = std::make_shared<dorivo::MemoryClient>(std::move(arrivals));
  dorivo::ConnectionLimits limits;
  dorivo::SocketReader reader(client, limits, nullptr);
  dorivo::Request request;
  request.method = "POST";
  request.chunked = true;
  Outcome outcome;
  outcome.refusal = dorivo::readBody(reader, request, outcome.body, limit);
  check(reader.buffer.size() <= 8192);
  check(outcome.body.size() <= limit);
  if (!outcome.refusal) check(reader.buffer.starts_with("\r\n"));
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint64_t limit = 1 + data[0] * 64u;  // small limits reach the 413 path
  const std::size_t piece = 1 + data[1] % 16;
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < input.size(); at += piece) pieces.push_back(input.substr(at, piece));
  const Outcome whole = read({input}, limit);
  const Outcome split = read(std::move(pieces), limit);
  check(whole.refusal == split.refusal);
  check(whole.body == split.body);
  return 0;
}
