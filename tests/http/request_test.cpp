/*
 * Tests parseRequestHead, which reads a request line and its header lines (the head without its
 * closing blank line) into a Request, and the character helpers isToken, trimSpace and asciiLower.
 * Every head goes through parseFlush, so the bytes end exactly where their heap block ends. Most
 * tests are tables looped under SCOPED_TRACE, so a failing row reports its own name. Accepted
 * heads are checked for the fields the parser derives: keepAlive, navigation, fetchSite,
 * contentLength and trimmed or lower-cased values. Rejected heads are checked only for the false
 * return, except that the method is checked once after a rejection.
 */
#include "http/request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace dorivo {
namespace {

// Parses a copy placed flush against the end of an exact-size allocation, so a read past the
// end of the head is caught by AddressSanitizer.
bool parseFlush(const std::string& head, Request& request) {
  auto storage = std::make_unique<char[]>(head.size() + 1);  // +1 keeps size-0 allocations valid
  // Skipping the first byte puts the copy at offsets 1..size of a size+1 block. For example, the
  // 5-byte "GET\r\n" fills offsets 1..5 of a 6-byte block, so its last byte is the block's last
  // byte.
  char* start = storage.get() + 1;
  std::copy(head.begin(), head.end(), start);
  // The view carries no terminating NUL, so the parser has to stop by the view's size and not by a
  // terminator.
  return parseRequestHead(std::string_view(start, head.size()), request);
}

// Spells the expected keep-alive result in the table below and is compared as row.keepAlive ==
// Yes.
enum Keep { No, Yes };

struct AcceptedCase {
  const char* name;
  std::string head;
  Keep keepAlive;
};

// The rows show the keep-alive rules. HTTP/1.1 keeps the connection by default, and HTTP/1.0 keeps
// it only for a keep-alive token in any letter case. A close token in any Connection field wins
// over keep-alive. A request that declares a body with Content-Length (even 0) or chunked is never
// kept alive. Host is not required.
TEST(RequestHead, AcceptedHeadsAndTheirKeepAliveDecision) {
  const AcceptedCase cases[] = {
      {"1.1 without Host", "GET / HTTP/1.1\r\n", Yes},
      {"1.0 without Connection", "GET / HTTP/1.0\r\n", No},
      {"1.0 with keep-alive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n", Yes},
      {"keep-alive and close", "GET / HTTP/1.1\r\nConnection: keep-alive, close\r\n", No},
      {"Keep-Alive in capitals", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n", Yes},
      {"close in a second field", "GET / HTTP/1.1\r\nConnection: foo\r\nconnection: x , CLOSE\r\n", No},
      {"POST with length 0", "POST /api HTTP/1.1\r\nContent-Length: 0\r\n", No},
      {"GET with length 5", "GET / HTTP/1.1\r\nContent-Length: 5\r\n", No},
      {"chunked GET", "GET / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n", No},
      {"two Accept fields", "GET / HTTP/1.1\r\nAccept: a\r\nAccept: b\r\n", Yes},
      {"TAB in an unknown value", "GET / HTTP/1.1\r\nX-Thing: a\tb\r\n", Yes},
      {"lower-case method", "get / HTTP/1.1\r\n", Yes},
      {"UTF-8 target", "GET /\xE3\x81\x82?q=\xC3\xA9 HTTP/1.1\r\n", Yes},
      {"empty value", "GET / HTTP/1.1\r\nX-Empty:\r\n", Yes},
      {"HEAD", "HEAD /x HTTP/1.1\r\nHost: a\r\n", Yes},
  };
  for (const AcceptedCase& row : cases) {
    SCOPED_TRACE(row.name);
    Request request;
    ASSERT_TRUE(parseFlush(row.head, request));
    EXPECT_EQ(request.keepAlive, row.keepAlive == Yes);
  }
}

// Host is trimmed of spaces and TABs and lower-cased, while Origin and Cookie keep their case.
// Content-Type and Expect are lower-cased, and the leading zeros in 00042 still give 42. keepAlive
// is false because a Content-Length is present.
TEST(RequestHead, KeptFieldsAreTrimmedAndCasedAsTheRulesSay) {
  Request request;
  ASSERT_TRUE(parseFlush(
      "POST /api/x?y=1 HTTP/1.1\r\n"
      "HOST:  Tool-ABC.LocalHost:47830 \t\r\n"
      "Origin: http://Tool.localhost:47830\r\n"
      "Content-Type: Application/JSON; Charset=UTF-8\r\n"
      "Expect: 100-Continue\r\n"
      "Cookie: vl_pair=AbC; x=Y\r\n"
      "Content-Length: 00042\r\n",
      request));
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/x?y=1");
  EXPECT_EQ(request.host, "tool-abc.localhost:47830");
  EXPECT_EQ(request.origin, "http://Tool.localhost:47830");
  EXPECT_EQ(request.contentType, "application/json; charset=utf-8");
  EXPECT_EQ(request.expect, "100-continue");
  EXPECT_EQ(request.cookie, "vl_pair=AbC; x=Y");
  EXPECT_EQ(request.contentLength, 42u);
  EXPECT_FALSE(request.chunked);
  EXPECT_FALSE(request.keepAlive);
}

// Whether a browser loads the answer to show it as a page: Sec-Fetch-Mode decides when sent;
// only a browser that sends none (older Safari) is judged by its Accept.
TEST(RequestHead, NavigationsAreToldFromScriptsAndStreams) {
  const struct {
    const char* name;
    std::string fields;
    bool navigation;
  } cases[] = {
      {"Chromium opening a page", "Sec-Fetch-Mode: navigate\r\nAccept: text/html,*/*\r\n", true},
      {"navigate in capitals", "sec-fetch-mode:  NAVIGATE \r\n", true},
      {"old Safari opening a page", "Accept: text/html,application/xhtml+xml\r\n", true},
      {"HTML named in a second Accept", "Accept: */*\r\nAccept: Text/HTML\r\n", true},
      {"a fetch that asks for HTML", "Sec-Fetch-Mode: cors\r\nAccept: text/html\r\n", false},
      {"a script", "Sec-Fetch-Mode: no-cors\r\nAccept: */*\r\n", false},
      {"an event stream", "Accept: text/event-stream\r\n", false},
      {"nothing said", "", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Request request;
    // Each row's fields follow a fixed HTTP/1.1 request line, so the empty row is a head with no
    // fields. The second-Accept row shows that Accept fields are searched across repeats and
    // without regard to case.
    ASSERT_TRUE(parseFlush("GET / HTTP/1.1\r\n" + row.fields, request));
    EXPECT_EQ(request.navigation, row.navigation);
  }
}

// Sec-Fetch-Site only tells a tool's own pages from others: a repeated one is no reason to
// refuse the request, and it never reads as same-origin.
TEST(RequestHead, FetchSiteIsReadButNeverRefused) {
  // The value is trimmed and lower-cased, and a missing field leaves fetchSite empty. Any repeat,
  // whether identical or different, gives the constant kSeveralFetchSites, so a request still gets
  // through even when the header is repeated.
  const struct {
    const char* name;
    std::string fields;
    std::string fetchSite;
  } cases[] = {
      {"a page of the same origin", "Sec-Fetch-Site: Same-Origin \r\n", "same-origin"},
      {"another site", "sec-fetch-site: cross-site\r\n", "cross-site"},
      {"not sent", "", ""},
      {"sent twice alike", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: same-origin\r\n",
       std::string(kSeveralFetchSites)},
      {"sent twice apart", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Site: same-origin\r\n",
       std::string(kSeveralFetchSites)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Request request;
    ASSERT_TRUE(parseFlush("GET / HTTP/1.1\r\nHost: a\r\n" + row.fields, request));
    EXPECT_EQ(request.fetchSite, row.fetchSite);
  }
}

// 8388608 is the largest value kept exactly, and anything above it becomes kContentLengthClamp.
// That includes a 20-digit number beyond the uint64 range, which therefore clamps instead of
// wrapping.
TEST(RequestHead, ContentLengthIsClampedOneAboveTheLargestBody) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"99999999999999999999", kContentLengthClamp},
      {"8388608", 8388608},
      {"8388609", kContentLengthClamp},
      {"8388610", kContentLengthClamp},
      {"0", 0},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    Request request;
    ASSERT_TRUE(parseFlush(std::string("POST / HTTP/1.1\r\nContent-Length: ") + value + "\r\n", request));
    EXPECT_EQ(request.contentLength, expected);
  }
}

// The rows show the line rules. Every line must end in CRLF, and no blank line may appear inside
// the head. The request line has exactly two single spaces, a token method and an upper-case
// HTTP/1.0 or HTTP/1.1 version. Targets may not contain control bytes. Header names may not have
// space before the colon or be continued on folded lines. Values reject control bytes other than
// TAB. Single-value fields may not repeat, matched case-insensitively. Content-Length and
// Transfer-Encoding may not both appear, chunked is the only transfer coding allowed, and
// Content-Length must be plain decimal digits.
TEST(RequestHead, RejectedHeads) {
  // The NUL row passes an explicit length of 30 (16 + 10 + NUL + "z" + CRLF). Built from a plain
  // char pointer, the string would stop at the embedded NUL.
  const std::pair<const char*, std::string> cases[] = {
      {"empty head", ""},
      {"request line without CRLF", "GET / HTTP/1.1"},
      {"bare LF", "GET / HTTP/1.1\n"},
      {"bare LF on a header line", "GET / HTTP/1.1\r\nHost: a\n"},
      {"empty line inside", "GET / HTTP/1.1\r\n\r\nHost: a\r\n"},
      {"lone CR line", "GET / HTTP/1.1\r\n\r\r\n"},
      {"no space", "GET\r\n"},
      {"nothing after the first space", "GET \r\n"},
      {"no second space", "GET /\r\n"},
      {"two spaces after the method", "GET  / HTTP/1.1\r\n"},
      {"empty method", " / HTTP/1.1\r\n"},
      {"method not a token", "G(T / HTTP/1.1\r\n"},
      {"lower-case version", "GET / http/1.1\r\n"},
      {"HTTP/2", "GET / HTTP/2\r\n"},
      {"HTTP/1.2", "GET / HTTP/1.2\r\n"},
      {"third space", "GET / HTTP/1.1 \r\n"},
      {"target with 0x7F", "GET /a\x7F HTTP/1.1\r\n"},
      {"target with TAB", "GET /a\tb HTTP/1.1\r\n"},
      {"target with CR", "GET /a\rb HTTP/1.1\r\n"},
      {"header without colon", "GET / HTTP/1.1\r\nHost a\r\n"},
      {"space before colon", "GET / HTTP/1.1\r\nHost : a\r\n"},
      {"folded line", "GET / HTTP/1.1\r\nX-A: a\r\n b\r\n"},
      {"line starting with TAB", "GET / HTTP/1.1\r\n\tX: a\r\n"},
      {"empty name", "GET / HTTP/1.1\r\n: a\r\n"},
      {"0x01 in a value", "GET / HTTP/1.1\r\nX-Thing: a\x01z\r\n"},
      {"0x7F in a value", "GET / HTTP/1.1\r\nX-Thing: a\x7Fz\r\n"},
      {"CR in a value", "GET / HTTP/1.1\r\nX-Thing: a\rz\r\n"},
      {"NUL in a value", std::string("GET / HTTP/1.1\r\nX-Thing: a\0z\r\n", 30)},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nhOST: a\r\n"},
      {"two Origin fields", "GET / HTTP/1.1\r\nOrigin: a\r\nOrigin: a\r\n"},
      {"two Content-Type fields", "GET / HTTP/1.1\r\nContent-Type: a\r\nContent-Type: a\r\n"},
      {"two Expect fields", "GET / HTTP/1.1\r\nExpect: a\r\nExpect: a\r\n"},
      {"two Cookie fields", "GET / HTTP/1.1\r\nCookie: a\r\nCookie: b\r\n"},
      {"two Content-Length fields", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n"},
      {"two Transfer-Encoding fields",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
      {"Content-Length then Transfer-Encoding",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n"},
      {"Transfer-Encoding then Content-Length",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n"},
      {"gzip before chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n"},
      {"identity", "POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n"},
      {"Content-Length with plus", "POST / HTTP/1.1\r\nContent-Length: +5\r\n"},
      {"Content-Length with minus", "POST / HTTP/1.1\r\nContent-Length: -5\r\n"},
      {"Content-Length list", "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n"},
      {"Content-Length inner space", "POST / HTTP/1.1\r\nContent-Length: 5 5\r\n"},
      {"Content-Length empty", "POST / HTTP/1.1\r\nContent-Length: \r\n"},
      {"Content-Length hex", "POST / HTTP/1.1\r\nContent-Length: 0x5\r\n"},
  };
  for (const auto& [name, head] : cases) {
    SCOPED_TRACE(name);
    Request request;
    EXPECT_FALSE(parseFlush(head, request));
  }
}

// The bad line comes after the request line, so HEAD has already been stored in method by the time
// the parse fails.
TEST(RequestHead, RejectionKeepsTheMethodSoHeadAnswersStayBodiless) {
  Request request;
  EXPECT_FALSE(parseFlush("HEAD /x HTTP/1.1\r\nbad line\r\n", request));
  EXPECT_EQ(request.method, "HEAD");
}

TEST(RequestHead, EveryStrictPrefixOfAValidHeadIsRefusedOrHarmless) {
  const std::string head =
      "POST /api/state?x=1 HTTP/1.1\r\nHost: a.localhost:1\r\nOrigin: http://a\r\n"
      "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nCookie: c=1\r\n";
  // Sizes run from 0 to one less than the full length, so only strict prefixes are tried.
  for (std::size_t size = 0; size < head.size(); ++size) {
    SCOPED_TRACE(size);
    Request request;
    const std::string prefix = head.substr(0, size);
    // A prefix that ends exactly after a CRLF is a complete, shorter head; anything else is cut
    // inside a line and must be refused.
    const bool wholeLines = size > 0 && prefix.ends_with("\r\n");
    EXPECT_EQ(parseFlush(prefix, request), wholeLines);
  }
}

// isToken rejects empty text, separators and non-ASCII bytes. trimSpace strips SP, TAB, CR and LF
// only at the ends. asciiLower changes A-Z only, leaving UTF-8 bytes and the characters next to
// the letter ranges (@ [ ` {) untouched.
TEST(RequestHead, CharacterClasses) {
  EXPECT_TRUE(isToken("!#$%&'*+-.^`_|~09azAZ"));
  for (const char* bad : {"", "a b", "a:b", "a\"", "a(", "a,", "a/", "a;", "a=", "\xC3\xA9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(isToken(bad));
  }
  EXPECT_EQ(trimSpace(" \t\r\nx y\n\r\t "), "x y");
  EXPECT_EQ(trimSpace(" \t "), "");
  EXPECT_EQ(asciiLower("AbZ\xC3\x89@[`{"), "abz\xC3\x89@[`{");
}

}  // namespace
}  // namespace dorivo
