/*
 * Tests the response writers by comparing exact bytes. buildResponseHead writes the status line,
 * the folder's matching rule headers in listed order, optional Allow and Set-Cookie,
 * Cache-Control: no-store, the content headers and then the connection headers. sendText, sendBody
 * and sendMessagePage write through a MemoryClient, whose sent string records what was written and
 * whose failSends flag makes sends fail. Bodiless variants keep Content-Length but omit the body.
 */
#include "http/responses.h"

#include <gtest/gtest.h>

#include <memory>

#include "http/request.h"

namespace dorivo {
namespace {

ServedFolder toolFolder() {
  ServedFolder folder;
  folder.rules = {
      HeaderRule{"/*", {{"X-All", "1"}, {"Content-Security-Policy", "default-src 'self'"}}},
      HeaderRule{"/about", {{"X-About", "a"}}},
      HeaderRule{"/", {{"X-Root", "r"}}},
      HeaderRule{"/docs/*", {{"X-Docs", "d"}}},
      HeaderRule{"/*", {{"X-All", "2"}}},
  };
  return folder;
}

TEST(ResponseHead, KeptAlivePlain404AboutAToolFileHasTheExactShape) {
  const ServedFolder folder = toolFolder();
  auto client = std::make_shared<MemoryClient>();
  // The last argument is headOnly, and false here means the body is written after the head.
  ASSERT_TRUE(sendText(*client, {.status = Status::NotFound, .keepAlive = true, .rules = &folder, .rulesPath = "/missing"},
                       false));
  EXPECT_EQ(client->sent,
            "HTTP/1.1 404 Not Found\r\n"
            "X-All: 1\r\n"
            "Content-Security-Policy: default-src 'self'\r\n"
            "X-All: 2\r\n"
            "Cache-Control: no-store\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 14\r\n"
            "Connection: keep-alive\r\n"
            "Keep-Alive: timeout=15\r\n"
            "\r\n"
            "404 Not Found\n");
}

TEST(ResponseHead, RulesMatchAllTheExactPathOrThePathWithoutOneTrailingSlash) {
  const ServedFolder folder = toolFolder();
  struct Case {
    const char* path;
    const char* extra;  // the rule headers between the two "/*" rules
  };
  const Case cases[] = {
      {"/about", "X-About: a\r\n"},
      {"/about/", "X-About: a\r\n"},
      {"/about//", ""},
      {"/about.html", ""},
      {"/", "X-Root: r\r\n"},
      {"//", "X-Root: r\r\n"},
      {"/docs/x", ""},
      {"/docs/*", "X-Docs: d\r\n"},
      {"", ""},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.path);
    const std::string head = buildResponseHead(
        {.status = Status::Ok, .contentType = "text/html", .contentLength = 5, .rules = &folder, .rulesPath = row.path});
    EXPECT_EQ(head, std::string("HTTP/1.1 200 OK\r\nX-All: 1\r\nContent-Security-Policy: default-src 'self'\r\n") +
                        row.extra +
                        "X-All: 2\r\nCache-Control: no-store\r\nContent-Type: text/html\r\n"
                        "Content-Length: 5\r\nConnection: close\r\n\r\n");
  }
}

// The 204 head has no Content-Type or Content-Length, and statusHeaderSet supplies its three
// security headers. The second head has no rules pointer, so it carries no rule headers, and Allow
// and Set-Cookie come before Cache-Control.
TEST(ResponseHead, AllowCookieAndTheBodilessForm) {
  EXPECT_EQ(buildResponseHead({.status = Status::NoContent, .keepAlive = true, .rules = &statusHeaderSet(), .rulesPath = "/x"}),
            "HTTP/1.1 204 No Content\r\n"
            "Content-Security-Policy: default-src 'none'\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Cache-Control: no-store\r\n"
            "Connection: keep-alive\r\nKeep-Alive: timeout=15\r\n\r\n");
  EXPECT_EQ(buildResponseHead({.status = Status::Ok,
                               .contentType = "application/json",
                               .contentLength = 2,
                               .rulesPath = "/",
                               .allow = "POST",
                               .setCookie = "c=tok; Path=/"}),
            "HTTP/1.1 200 OK\r\n"
            "Allow: POST\r\n"
            "Set-Cookie: c=tok; Path=/\r\n"
            "Cache-Control: no-store\r\n"
            "Content-Type: application/json\r\nContent-Length: 2\r\n"
            "Connection: close\r\n\r\n");
}

// For 405, sendText adds Allow: GET, HEAD without being given it. Text bodies are the status text
// plus a newline, such as the 23 bytes of "405 Method Not Allowed\n". headOnly keeps
// Content-Length: 14 but sends no body.
TEST(SendText, AllowOnlyOn405AndHeadOnlyKeepsTheLength) {
  struct Case {
    Status status;
    bool headOnly;
    const char* expected;
  };
  const Case cases[] = {
      {Status::MethodNotAllowed, false,
       "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nCache-Control: no-store\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 23\r\nConnection: close\r\n\r\n"
       "405 Method Not Allowed\n"},
      {Status::NotFound, true,
       "HTTP/1.1 404 Not Found\r\nCache-Control: no-store\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 14\r\nConnection: close\r\n\r\n"},
      {Status::BadRequest, false,
       "HTTP/1.1 400 Bad Request\r\nCache-Control: no-store\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 16\r\nConnection: close\r\n\r\n"
       "400 Bad Request\n"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(statusCode(row.status));
    MemoryClient client;
    EXPECT_TRUE(sendText(client, {.status = row.status, .rulesPath = "/"}, row.headOnly));
    EXPECT_EQ(client.sent, row.expected);
  }
}

TEST(SendBody, HeadRequestsGetTheRealLengthAndNoBodyAndOnlyWildcardRules) {
  const ServedFolder folder = toolFolder();
  for (const char* method : {"GET", "HEAD"}) {
    SCOPED_TRACE(method);
    Request request;
    request.method = method;
    request.keepAlive = true;
    MemoryClient client;
    EXPECT_TRUE(sendBody(client, {.status = Status::Ok, .contentType = "application/json", .rules = &folder},
                         "{\"a\":1}", request));
    const std::string head =
        "HTTP/1.1 200 OK\r\nX-All: 1\r\nContent-Security-Policy: default-src 'self'\r\nX-All: 2\r\n"
        "Cache-Control: no-store\r\nContent-Type: application/json\r\nContent-Length: 7\r\n"
        "Connection: keep-alive\r\nKeep-Alive: timeout=15\r\n\r\n";
    EXPECT_EQ(client.sent, std::string(method) == "HEAD" ? head : head + "{\"a\":1}");
  }
}

// Only <, > and & are escaped, while quotes and UTF-8 text pass through unchanged. Content-Length
// is body.size(), counting the katakana in UTF-8 bytes. The default keepAlive gives Connection:
// close.
TEST(SendMessagePage, EscapesAngleBracketsAndAmpersandsButNotQuotes) {
  Request request;
  request.method = "GET";
  MemoryClient client;
  ASSERT_TRUE(sendMessagePage(client, request, Status::NotFound, "<b>\"x\" & 'y'</b> ツール"));
  const std::string body =
      "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><p>&lt;b&gt;\"x\" &amp; 'y'&lt;/b&gt; ツール</p>";
  EXPECT_EQ(client.sent,
            "HTTP/1.1 404 Not Found\r\n"
            "Content-Security-Policy: default-src 'none'\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "Referrer-Policy: no-referrer\r\n"
            "Cache-Control: no-store\r\n"
            "Content-Type: text/html; charset=utf-8\r\n"
            "Content-Length: " + std::to_string(body.size()) + "\r\n"
            "Connection: close\r\n\r\n" + body);
}

TEST(StatusText, EveryStatusTheServerSendsHasItsReason) {
  const struct {
    Status status;
    const char* text;
  } rows[] = {
      {Status::Continue, "100 Continue"},
      {Status::Ok, "200 OK"},
      {Status::Accepted, "202 Accepted"},
      {Status::NoContent, "204 No Content"},
      {Status::SeeOther, "303 See Other"},
      {Status::BadRequest, "400 Bad Request"},
      {Status::Unauthorized, "401 Unauthorized"},
      {Status::Forbidden, "403 Forbidden"},
      {Status::NotFound, "404 Not Found"},
      {Status::MethodNotAllowed, "405 Method Not Allowed"},
      {Status::Conflict, "409 Conflict"},
      {Status::ContentTooLarge, "413 Content Too Large"},
      {Status::UnsupportedMediaType, "415 Unsupported Media Type"},
      {Status::ExpectationFailed, "417 Expectation Failed"},
      {Status::RequestHeaderFieldsTooLarge, "431 Request Header Fields Too Large"},
      {Status::InternalServerError, "500 Internal Server Error"},
      {Status::ServiceUnavailable, "503 Service Unavailable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(statusCode(row.status));
    EXPECT_EQ(statusText(row.status), row.text);
  }
}

// With failSends set, sendText returns false and sent stays empty, so no body follows a head that
// failed to send.
TEST(SendText, AFailedHeadSendsNoBody) {
  MemoryClient client;
  client.failSends = true;
  EXPECT_FALSE(sendText(client, {.status = Status::NotFound, .keepAlive = true, .rulesPath = "/"}, false));
  EXPECT_EQ(client.sent, "");
}

TEST(HeaderSets, ApiSetAndPortSuffix) {
  ASSERT_EQ(apiHeaderSet().rules.size(), 1u);
  EXPECT_EQ(apiHeaderSet().rules[0].pattern, "/*");
  EXPECT_EQ(apiHeaderSet().rules[0].headers[0].second,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; "
            "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(portSuffix(47830), ":47830");
}

}  // namespace
}  // namespace dorivo
