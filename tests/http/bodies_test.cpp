/*
 * Tests the request-body helpers against an in-memory client: checkBodyHead's refusals before any
 * body is read, readBody and discardBody under Content-Length and chunked framing, the framing and
 * deadline limits, and readExact. Each test builds a Request, a MemoryClient whose queued arrivals
 * play what the socket delivers, and a SocketReader over that client. It then compares the
 * returned optional Status, where nullopt means carry on, together with what ended up in the body
 * string, reader.buffer or the client's sent text.
 */
#include "http/bodies.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/system.h"

namespace dorivo {
namespace {

// A small limit like the pairing POST's, and a large one like a relay message's.
constexpr std::uint64_t kSmallBodyLimit = 4096;
// This is 8 × 1024 × 1024, well above the 600000-byte body the large-body test sends.
constexpr std::uint64_t kRelayBodyLimit = 8388608;

// The checks compare the Origin exactly: the cases below change only the port or one letter's case
// and are refused.
constexpr std::string_view kOrigin = "http://t-0123456789abcdef.localhost:47830";

// Passes every body-head check as it stands, so each case needs to change one thing.
Request jsonPost() {
  Request request;
  request.method = "POST";
  request.origin = std::string(kOrigin);
  request.contentType = "application/json";
  return request;
}

struct BodyCase {
  const char* name;
  void (*change)(Request&);
  // nullopt means all checks passed. sent is what the client must have received by the end.
  std::optional<Status> expected;
  const char* sent;
};

TEST(CheckBodyHead, RefusalsComeInOrderAndContinueOnlyAfterTheChecks) {
  // Order matters: a bad Origin is reported before a bad type. A length over the limit is refused
  // even with 100-continue, and then no interim answer is sent.
  const BodyCase cases[] = {
      {"all fine", [](Request&) {}, std::nullopt, ""},
      {"no Origin", [](Request& r) { r.origin.clear(); }, Status::Forbidden, ""},
      {"other port", [](Request& r) { r.origin = "http://t-0123456789abcdef.localhost:47831"; },
       Status::Forbidden, ""},
      {"Origin in other case", [](Request& r) { r.origin = "http://T-0123456789abcdef.localhost:47830"; },
       Status::Forbidden, ""},
      {"bad origin beats bad type", [](Request& r) { r.origin.clear(); r.contentType = "text/plain"; },
       Status::Forbidden, ""},
      {"charset parameter", [](Request& r) { r.contentType = "application/json; charset=utf-8"; },
       Status::UnsupportedMediaType, ""},
      {"no type", [](Request& r) { r.contentType.clear(); }, Status::UnsupportedMediaType, ""},
      {"one over the limit",
       [](Request& r) { r.contentLength = 4097; r.expect = "100-continue"; },
       Status::ContentTooLarge, ""},
      {"at the limit", [](Request& r) { r.contentLength = 4096; }, std::nullopt, ""},
      {"100-continue", [](Request& r) { r.contentLength = 10; r.expect = "100-continue"; },
       std::nullopt, "HTTP/1.1 100 Continue\r\n\r\n"},
      {"other expectation", [](Request& r) { r.expect = "200-ok"; }, Status::ExpectationFailed, ""},
  };
  for (const BodyCase& row : cases) {
    SCOPED_TRACE(row.name);
    Request request = jsonPost();
    row.change(request);
    // A fresh client for each row, so sent holds only this row's output.
    auto client = std::make_shared<MemoryClient>();
    ConnectionLimits limits;
    SocketReader reader(client, limits, nullptr);
    // The limit is inclusive: 4096 passes and 4097 is refused.
    EXPECT_EQ(checkBodyHead(reader, request, kOrigin, kSmallBodyLimit), row.expected);
    EXPECT_EQ(client->sent, row.sent);
  }
}

TEST(CheckBodyHead, AnInterimAnswerThatCannotBeSentIsABadRequest) {
  Request request = jsonPost();
  request.expect = "100-continue";
  auto client = std::make_shared<MemoryClient>();
  // The interim 100 can't be written, so checkBodyHead reports BadRequest instead of letting the
  // caller wait for a body.
  client->failSends = true;
  ConnectionLimits limits;
  SocketReader reader(client, limits, nullptr);
  EXPECT_EQ(checkBodyHead(reader, request, kOrigin, kSmallBodyLimit), Status::BadRequest);
}

struct ReadCase {
  const char* name;
  std::vector<std::string> arrivals;  // after the head
  bool chunked;
  std::uint64_t contentLength;
  std::optional<Status> expected;
  // This is what stays in the body string even on a refusal. For example, the short length body
  // keeps the 4 bytes that came.
  std::string body;
};

TEST(ReadBody, BothFramings) {
  // Chunk sizes are hex: A is 10 and 1B is 27, giving the 37-byte body. For the limit row, 800 is
  // 2048 bytes read, then 801 (2049) would make 4097, so the refusal comes before that chunk's
  // data. A 24-digit size is wider than 64 bits and is refused as too large.
  const ReadCase cases[] = {
      {"length, one piece", {"{\"a\":1}"}, false, 7, std::nullopt, "{\"a\":1}"},
      {"length, byte by byte", {"{", "\"", "a", "\"", ":", "1", "}"}, false, 7, std::nullopt, "{\"a\":1}"},
      {"length, extra bytes after", {"{}XYZ"}, false, 2, std::nullopt, "{}"},
      {"length, short", {"{\"a\""}, false, 7, Status::BadRequest, "{\"a\""},
      {"length over the limit", {}, false, 4097, Status::ContentTooLarge, ""},
      {"chunked, upper hex, extension, trailer",
       {"A;name=val\r\n0123456789\r\n", "1B\r\nabcdefghijklmnopqrstuvwxyzA\r\n0\r\nX-Trailer: t\r\n\r\n"},
       true, 0, std::nullopt, "0123456789abcdefghijklmnopqrstuvwxyzA"},
      {"chunked split everywhere", {"3", "\r", "\n", "a", "bc", "\r", "\n0\r", "\n", "\r", "\n"}, true, 0,
       std::nullopt, "abc"},
      {"chunked, empty", {"0\r\n\r\n"}, true, 0, std::nullopt, ""},
      {"space before CRLF", {"3 \r\nabc\r\n0\r\n\r\n"}, true, 0, Status::BadRequest, ""},
      {"empty size", {"\r\nabc\r\n0\r\n\r\n"}, true, 0, Status::BadRequest, ""},
      {"0x prefix", {"0x3\r\nabc\r\n0\r\n\r\n"}, true, 0, Status::BadRequest, ""},
      {"sign", {"+3\r\nabc\r\n0\r\n\r\n"}, true, 0, Status::BadRequest, ""},
      {"data not followed by CRLF", {"3\r\nabcX\r\n0\r\n\r\n"}, true, 0, Status::BadRequest, "abc"},
      {"trailer without colon", {"0\r\nX-Trailer\r\n\r\n"}, true, 0, Status::BadRequest, ""},
      {"trailer name not a token", {"0\r\nX Trailer: a\r\n\r\n"}, true, 0, Status::BadRequest, ""},
      {"ends before the last chunk", {"3\r\nabc\r\n"}, true, 0, Status::BadRequest, "abc"},
      {"sizes add up to one over the limit",
       {"800\r\n" + std::string(2048, 'x') + "\r\n801\r\n"}, true, 0, Status::ContentTooLarge,
       std::string(2048, 'x')},
      {"huge size does not overflow", {"FFFFFFFFFFFFFFFFFFFFFFFF\r\n"}, true, 0, Status::ContentTooLarge, ""},
  };
  for (const ReadCase& row : cases) {
    SCOPED_TRACE(row.name);
    Request request = jsonPost();
    request.chunked = row.chunked;
    request.contentLength = row.contentLength;
    // The pieces arrive separately, so the byte-by-byte and split rows test framing that straddles
    // reads.
    auto client = std::make_shared<MemoryClient>(row.arrivals);
    ConnectionLimits limits;
    SocketReader reader(client, limits, nullptr);
    std::string body;
    EXPECT_EQ(readBody(reader, request, body, kSmallBodyLimit), row.expected);
    EXPECT_EQ(body, row.body);
    // A body nobody will receive is judged the same and leaves the reader in the same place.
    SocketReader discarding(std::make_shared<MemoryClient>(row.arrivals), limits, nullptr);
    // discardBody runs on an identical client and must give the same status and leave the same
    // bytes buffered.
    EXPECT_EQ(discardBody(discarding, request, kSmallBodyLimit), row.expected);
    EXPECT_EQ(discarding.buffer, reader.buffer);
  }
}

TEST(ReadBody, ALargeBodyArrivesWholeInAnyPieces) {
  // Past the buffer, a large body is received straight into its own string, a piece at a time.
  std::string expected;
  // Builds "0,1,2,…" to at least 600000 bytes, far past the reader's buffer.
  for (int i = 0; expected.size() < 600000; ++i) expected += std::to_string(i) + ",";
  struct Row {
    const char* name;
    // The cuts sit one byte either side of 8192, 262144 and 524288.
    std::vector<std::size_t> cuts;  // arrival boundaries
    bool whole;
  };
  const Row rows[] = {
      {"one piece", {}, true},
      {"odd pieces across the growth steps", {1, 8193, 262143, 262145, 524289}, true},
      {"short by one byte", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> arrivals;
    std::size_t from = 0;
    for (std::size_t cut : row.cuts) {
      arrivals.push_back(expected.substr(from, cut - from));
      from = cut;
    }
    // The last piece runs to the end, or stops one byte short for the short row.
    arrivals.push_back(expected.substr(from, row.whole ? std::string::npos : expected.size() - from - 1));
    Request request = jsonPost();
    request.contentLength = expected.size();
    auto client = std::make_shared<MemoryClient>(arrivals);
    ConnectionLimits limits;
    SocketReader reader(client, limits, nullptr);
    reader.buffer = "";
    // The "pre:" prefix shows that readBody appends to the string rather than replacing it.
    std::string body = "pre:";
    EXPECT_EQ(readBody(reader, request, body, kRelayBodyLimit),
              row.whole ? std::nullopt : std::optional<Status>(Status::BadRequest));
    if (row.whole) {
      EXPECT_EQ(body, "pre:" + expected);
    } else {
      // On a short body the bytes that did arrive are kept, appended after the prefix.
      EXPECT_EQ(body, "pre:" + expected.substr(0, expected.size() - 1));
    }
  }
}

TEST(ReadBody, BytesAlreadyBufferedBehindTheHeadAreUsedFirst) {
  Request request = jsonPost();
  request.chunked = true;
  auto client = std::make_shared<MemoryClient>(std::vector<std::string>{"c\r\n0\r\n\r\n"});
  ConnectionLimits limits;
  SocketReader reader(client, limits, nullptr);
  // These stand for bytes read along with the head: a whole 2-byte chunk and the next size line.
  // That chunk's one data byte comes only from the client.
  reader.buffer = "2\r\nab\r\n1\r\n";
  std::string body = "pre:";
  EXPECT_EQ(readBody(reader, request, body, kSmallBodyLimit), std::nullopt);
  EXPECT_EQ(body, "pre:abc");
  EXPECT_EQ(reader.buffer, "\r\n");  // the final CRLF stays; the connection is not reused
}

TEST(ReadBody, ChunkedFramingIsLimitedAcrossSizeAndTrailerLines) {
  // Size lines padded with extensions plus trailers: exactly at the limit passes, one more fails.
  for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(extra);
    const std::string sizeLine = "1;" + std::string(4000, 'e') + "\r\n";    // 4004 bytes
    const std::string lastLine = "0\r\n";                                     // 3 bytes
    // With extra 0 the trailer is 2 + 4181 + 2 = 4185 bytes. The size line, the last-chunk line
    // and the trailer then add up to 4004 + 3 + 4185 = 8192. The chunk data, its CRLF and the
    // closing empty line are outside that sum.
    const std::string trailer = "T:" + std::string(8192 - 4004 - 3 - 4 + extra, 'v') + "\r\n";
    Request request = jsonPost();
    request.chunked = true;
    auto client = std::make_shared<MemoryClient>(
        std::vector<std::string>{sizeLine + "x\r\n" + lastLine + trailer + "\r\n"});
    ConnectionLimits limits;
    SocketReader reader(client, limits, nullptr);
    std::string body;
    EXPECT_EQ(readBody(reader, request, body, kSmallBodyLimit),
              extra == 0 ? std::nullopt : std::optional<Status>(Status::BadRequest));
  }
}

TEST(ReadBody, ASizeLineThatNeverEndsIsRefusedAtTheFramingLimit) {
  Request request = jsonPost();
  request.chunked = true;
  // 20000 digits and no CRLF. The relay limit keeps the body size from being what refuses it.
  auto client = std::make_shared<MemoryClient>(std::vector<std::string>{std::string(20000, '1')});
  ConnectionLimits limits;
  SocketReader reader(client, limits, nullptr);
  std::string body;
  EXPECT_EQ(readBody(reader, request, body, kRelayBodyLimit), Status::BadRequest);
  // Buffering stops by the 8192-byte framing limit instead of holding the whole line.
  EXPECT_LE(reader.buffer.size(), 8192u);
}

TEST(ReadBody, ABodyThatStopsArrivingEndsAtTheBodyDeadline) {
  Request request = jsonPost();
  request.contentLength = 10;
  auto client = std::make_shared<MemoryClient>(std::vector<std::string>{"12345"});
  // The stream is not ended, so reads find nothing rather than a close.
  client->endOfStream = false;  // then silence
  ConnectionLimits limits;
  limits.bodyMs = 150;
  limits.stopPollMs = 20;
  SocketReader reader(client, limits, nullptr);
  std::string body;
  const std::uint64_t start = platform::tickMs();
  EXPECT_EQ(readBody(reader, request, body, kSmallBodyLimit), Status::BadRequest);
  // The refusal comes at the 150 ms body deadline, not on the first empty read.
  EXPECT_GE(platform::tickMs() - start, 150u);
}

TEST(ReadExact, DropsBytesWhenNoStringIsGiven) {
  auto client = std::make_shared<MemoryClient>(std::vector<std::string>{"abc", "def"});
  ConnectionLimits limits;
  SocketReader reader(client, limits, nullptr);
  reader.setDeadlineIn(1000);
  // Four bytes span both arrivals, "abc" and "d". With nullptr they are dropped and "ef" stays
  // buffered.
  EXPECT_TRUE(readExact(reader, 4, nullptr));
  EXPECT_EQ(reader.buffer, "ef");
  std::string rest;
  EXPECT_TRUE(readExact(reader, 2, &rest));
  EXPECT_EQ(rest, "ef");
  // "ef" was consumed and no arrivals remain, so even one more byte can't be read.
  EXPECT_FALSE(readExact(reader, 1, &rest));
}

}  // namespace
}  // namespace dorivo
