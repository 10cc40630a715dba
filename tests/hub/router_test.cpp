/*
 * Tests the router through a running HubTestServer. It covers which hosts are accepted: the
 * loopback names with the server's exact port, and "<id>-<key>.localhost:<port>" origins of known
 * tools or of app. It also covers what each path and method gets on each host, the liveness
 * endpoint, the page library under /__vaskel/lib, the explanation page that only browsers see for
 * a refused origin, and which requests may open a tool's event stream. The fixture lays out two
 * tools and replaces the control API with one that echoes its path. Rows compare status, body and
 * the headers every answer shares.
 */
#include "hub/router.h"

#include <gtest/gtest.h>

#include <string>

#include "http/responses.h"
#include "hub/hub_test_server.h"

namespace dorivo {
namespace {

namespace fs = std::filesystem;
using test::Response;

// The library's contents as written beside the program; its size is checked against the HEAD
// Content-Length.
constexpr std::string_view kLibraryText = "window.Dorivo = {};\n";

// Tools "pen" (enabled) and "ink" (switched off after start), each with a page; the page
// library beside the program, unless `withLibrary` is false.
class RouterTest : public ::testing::Test {
 protected:
  explicit RouterTest(bool testHooks = false, bool withLibrary = true)
      : server_(
            [withLibrary](const fs::path& tools) {
              // writeTool returns the tool's folder, so each tool gets a page.html next to it.
              test::writeFile(test::writeTool(tools, "pen") / "page.html", "pen page");
              test::writeFile(test::writeTool(tools, "ink") / "page.html", "ink page");
              // The pen tool's _headers rule adds "X-Tool: pen" to all its paths; tests use that
              // header to see whether an answer applied the tool's own rules.
              test::writeFile(tools / "pen" / "public" / "_headers", "/*\n  X-Tool: pen\n");
              // A tool's own folder cannot stand in for the library.
              test::writeFile(tools / "pen" / "public" / "__vaskel" / "lib" / "v1" / "dorivo.js",
                              "the tool's own copy");
              if (withLibrary) {
                // tools.parent_path() is the temporary root that also holds exe/, so the library
                // lands in the program folder.
                test::writeFile(tools.parent_path() / "exe" / "lib" / "v1" / "dorivo.js",
                                kLibraryText);
              }
            },
            {}, {},
            [](Hub&, Router& router) {
              // The replacement API answers 200 with "api " and the path, so a matching body shows
              // that a request reached the control API and which path it carried.
              router.api = [](SocketReader& reader, const Request& request, const std::string& path,
                              Hub&, const std::shared_ptr<const State>&, const ServedFolder& headers) {
                return sendBody(reader.client(),
                                {.status = Status::Ok, .contentType = "text/plain; charset=utf-8", .rules = &headers},
                                "api " + path, request);
              };
            },
            RunFacts{.testHooks = testHooks}) {
    // ink is switched off after start, so the Hub still knows it as a tool. Its origin is accepted
    // but answers as disabled, not refused with 403.
    server_.changeSettings([](Settings& settings) { settings.tools["ink"] = false; });
  }

  std::string loopback(std::string_view name) const {
    return std::string(name) + ":" + std::to_string(server_.port());
  }
  Response get(std::string_view host, std::string_view target, std::string_view method = "GET") {
    return test::request(server_.port(), host, target, method);
  }

  test::HubTestServer server_;
};

class RouterWithTestHooksTest : public RouterTest {
 protected:
  RouterWithTestHooksTest() : RouterTest(true) {}
};

class RouterWithoutLibraryTest : public RouterTest {
 protected:
  RouterWithoutLibraryTest() : RouterTest(false, false) {}
};

struct Row {
  std::string host;
  std::string_view target;
  std::string_view method;
  std::string_view status;
  std::string_view body;  // "" when not checked
};

// Besides status and body, every row must carry Cache-Control: no-store. Allow: "GET, HEAD" must
// appear on each 405 answer and on no other. The fixture parameter is not used.
void expectRows(RouterTest& fixture, const std::vector<Row>& rows,
                const std::function<Response(const Row&)>& ask) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host + " " + std::string(row.method) + " " + std::string(row.target));
    const Response response = ask(row);
    EXPECT_EQ(response.status, row.status);
    // An empty body in a row means unchecked, which lets HEAD rows and repeated refusals skip the
    // body.
    if (!row.body.empty()) {
      EXPECT_EQ(response.body, row.body);
    }
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    if (row.status.starts_with("405")) {
      EXPECT_EQ(response.header("Allow"), "GET, HEAD");
    } else {
      EXPECT_FALSE(response.hasHeader("Allow"));
    }
  }
  (void)fixture;
}

TEST_F(RouterTest, LoopbackNamesAnswerTheRunningPageAndRefuseTheRest) {
  // Any path on a loopback name gets this running page rather than a file. The host name matches
  // without regard to case.
  const std::string running = "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><p>Dorivo" +
                              std::string(kRunningTextTail) + "</p>";
  const std::string port = std::to_string(server_.port());
  // The port must match exactly: no port, ":1" and the real port with a "0" appended are all
  // refused. Reserved /__vaskel/ paths are refused on loopback names even with a percent-encoded
  // letter, and /api is not found there.
  const std::vector<Row> rows = {
      {loopback("localhost"), "/", "GET", "200 OK", running},
      {loopback("127.0.0.1"), "/foo", "GET", "200 OK", running},
      {loopback("[::1]"), "/x/y.html?q=1", "GET", "200 OK", running},
      {loopback("LOCALHOST"), "/", "GET", "200 OK", running},
      {loopback("localhost"), "/", "HEAD", "200 OK", ""},
      {loopback("localhost"), "/a//b", "GET", "400 Bad Request", "400 Bad Request\n"},
      {loopback("localhost"), "/", "POST", "405 Method Not Allowed", ""},
      {loopback("localhost"), "/api", "GET", "404 Not Found", "404 Not Found\n"},
      {loopback("localhost"), "/api/state", "GET", "404 Not Found", ""},
      {loopback("localhost"), "/__vaskel/alive", "GET", "403 Forbidden", "403 Forbidden\n"},
      {loopback("localhost"), "/__vaskel/events", "GET", "403 Forbidden", ""},
      {loopback("localhost"), "/__vaskel/relay", "POST", "403 Forbidden", ""},
      {loopback("localhost"), "/__vaskel/%61live", "GET", "403 Forbidden", ""},
      {"localhost", "/", "GET", "403 Forbidden", ""},
      {"localhost:1", "/", "GET", "403 Forbidden", ""},
      {"localhost:" + port + "0", "/", "GET", "403 Forbidden", ""},
      {"", "/", "GET", "403 Forbidden", ""},
      {"example.com:" + port, "/", "GET", "403 Forbidden", ""},
  };
  expectRows(*this, rows, [&](const Row& row) { return get(row.host, row.target, row.method); });

  const Response head = get(loopback("localhost"), "/", "HEAD");
  // HEAD reports the Content-Length of the page GET would send, without the body.
  EXPECT_EQ(head.header("Content-Length"), std::to_string(running.size()));
  EXPECT_EQ(head.header("Content-Security-Policy"), "default-src 'none'");
}

TEST_F(RouterTest, OriginsNeedTheKeyAndAKnownTool) {
  const std::string key = server_.key();
  const std::string port = std::to_string(server_.port());
  std::string wrongKey = key;
  // The first character is flipped ('a' to 'b', anything else to 'a'), so the wrong key has the
  // right length and differs in one place only.
  wrongKey[0] = wrongKey[0] == 'a' ? 'b' : 'a';
  std::string upper = server_.originHost("pen");
  // The whole host, key included, is upper-cased and still accepted, so key comparison ignores
  // case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Refused: a key one character longer, an empty key, an unknown tool (even for liveness), a host
  // without the key part, a malformed name, a missing or wrong port, and a domain other than
  // localhost.
  const std::vector<Row> rows = {
      {server_.originHost("pen"), "/page", "GET", "200 OK", "pen page"},
      {upper, "/page", "GET", "200 OK", "pen page"},
      {server_.originHost("pen", wrongKey), "/page", "GET", "403 Forbidden", "403 Forbidden\n"},
      {server_.originHost("pen", key + "x"), "/page", "GET", "403 Forbidden", ""},
      {server_.originHost("pen", ""), "/page", "GET", "403 Forbidden", ""},
      {server_.originHost("nope"), "/page", "GET", "403 Forbidden", ""},
      {server_.originHost("nope"), "/__vaskel/alive", "GET", "403 Forbidden", ""},
      {"pen.localhost:" + port, "/page", "GET", "403 Forbidden", ""},
      {"Pen_x-" + key + ".localhost:" + port, "/page", "GET", "403 Forbidden", ""},
      {".localhost:" + port, "/", "GET", "403 Forbidden", ""},
      {"pen-" + key + ".localhost", "/page", "GET", "403 Forbidden", ""},
      {"pen-" + key + ".localhost:1", "/page", "GET", "403 Forbidden", ""},
      {"pen-" + key + ".example:" + port, "/page", "GET", "403 Forbidden", ""},
  };
  expectRows(*this, rows, [&](const Row& row) { return get(row.host, row.target, row.method); });
}

TEST_F(RouterTest, ToolOriginRows) {
  const std::string pen = server_.originHost("pen");
  const std::string ink = server_.originHost("ink");
  const std::string disabled = "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><p>" +
                               std::string(kDisabledToolText) + "</p>";
  // /api/state is not found on a tool origin. The method check is case-sensitive, so "get" gets
  // 405. The disabled ink answers pages and relay with 404 and the disabled page, its events with
  // a bare 404, and POST with 405.
  const std::vector<Row> rows = {
      {pen, "/api/state", "GET", "404 Not Found", "404 Not Found\n"},
      {pen, "/page", "POST", "405 Method Not Allowed", ""},
      {pen, "/page", "DELETE", "405 Method Not Allowed", ""},
      {pen, "/page", "get", "405 Method Not Allowed", ""},
      {pen, "/a//b", "GET", "400 Bad Request", "400 Bad Request\n"},
      {pen, "/missing", "GET", "404 Not Found", "404 Not Found\n"},
      {ink, "/page", "GET", "404 Not Found", disabled},
      {ink, "/", "GET", "404 Not Found", disabled},
      {ink, "/page", "POST", "405 Method Not Allowed", ""},
      {ink, "/__vaskel/relay", "GET", "404 Not Found", disabled},
      {ink, "/__vaskel/events", "GET", "404 Not Found", "404 Not Found\n"},
  };
  expectRows(*this, rows, [&](const Row& row) { return get(row.host, row.target, row.method); });
  // The tool's own rules apply to its refusal of an unacceptable path, not the status set.
  const Response bad = get(pen, "/a//b");
  // The 400 carries pen's X-Tool header and lacks the Content-Security-Policy that the
  // loopback-name answers carry.
  EXPECT_EQ(bad.header("X-Tool"), "pen");
  EXPECT_FALSE(bad.hasHeader("Content-Security-Policy"));
}

TEST_F(RouterTest, LivenessOnEveryOriginEvenOfADisabledTool) {
  // Liveness covers an enabled tool, the disabled ink and the app origin without test hooks.
  for (const std::string& host :
       {server_.originHost("pen"), server_.originHost("ink"), server_.originHost("app")}) {
    for (std::string_view method : {"GET", "HEAD"}) {
      SCOPED_TRACE(host + " " + std::string(method));
      const std::string answer = test::roundTrip(
          server_.port(), std::string(method) + " /__vaskel/alive HTTP/1.1\r\nHost: " + host +
                              "\r\nConnection: close\r\n\r\n");
      // The answer is parsed from the raw bytes read to the close, so an empty body means nothing
      // followed the headers.
      const Response response = test::parseResponse(answer);
      EXPECT_EQ(response.status, "204 No Content");
      EXPECT_FALSE(response.hasHeader("Content-Type"));
      EXPECT_FALSE(response.hasHeader("Content-Length"));
      EXPECT_EQ(response.header("Content-Security-Policy"), "default-src 'none'");
      EXPECT_EQ(response.body, "");
    }
    SCOPED_TRACE(host);
    EXPECT_EQ(get(host, "/__vaskel/alive", "POST").status, "405 Method Not Allowed");
  }
}

TEST_F(RouterTest, LivenessKeepsTheConnectionAlive) {
  test::TestClient client(server_.port());
  const std::string host = server_.originHost("pen");
  // No Connection header is sent; the 204 must keep the connection open, and the second request on
  // it must get pen's page.
  client.send("GET /__vaskel/alive HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  ASSERT_TRUE(client.readUntil("\r\n\r\n"));
  EXPECT_NE(client.received.find("Connection: keep-alive\r\n"), std::string::npos);
  client.send("GET /page HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  EXPECT_TRUE(client.readUntil("pen page"));
}

TEST_F(RouterTest, AppOriginWithoutTestHooksAnswersOnlyLiveness) {
  const std::string app = server_.originHost("app");
  // Without test hooks everything on the app origin but liveness is not found, and a wrong key
  // there is still refused.
  const std::vector<Row> rows = {
      {app, "/", "GET", "404 Not Found", "404 Not Found\n"},
      {app, "/api/state", "GET", "404 Not Found", ""},
      {app, "/api/state", "POST", "404 Not Found", ""},
      {app, "/__vaskel/events", "GET", "404 Not Found", ""},
      {server_.originHost("app", "x"), "/__vaskel/alive", "GET", "403 Forbidden", ""},
  };
  expectRows(*this, rows, [&](const Row& row) { return get(row.host, row.target, row.method); });
}

TEST_F(RouterWithTestHooksTest, AppOriginReachesTheControlApiUnderApiOnly) {
  const std::string app = server_.originHost("app");
  // With hooks only paths under /api/ reach the API: "/api" alone and "/" are not found, and
  // neither pen nor a loopback name reaches it.
  EXPECT_EQ(get(app, "/api/state").body, "api /api/state");
  EXPECT_EQ(get(app, "/api").status, "404 Not Found");
  EXPECT_EQ(get(app, "/").status, "404 Not Found");
  EXPECT_EQ(get(server_.originHost("pen"), "/api/state").status, "404 Not Found");
  EXPECT_EQ(get(loopback("localhost"), "/api/state").status, "404 Not Found");
}

TEST_F(RouterTest, ANewKeyRefusesTheOldOrigins) {
  const std::string oldHost = server_.originHost("pen");
  // originHost reads the key from the current state, so after the change it builds the new host
  // while the old one is refused at once.
  server_.changeSettings([](Settings& settings) { settings.key = "abcdefghijklmnop"; });
  EXPECT_EQ(get(oldHost, "/page").status, "403 Forbidden");
  EXPECT_EQ(get(server_.originHost("pen"), "/page").status, "200 OK");
}

TEST_F(RouterTest, EveryToolOriginServesThePageLibrary) {
  const std::string pen = server_.originHost("pen");
  const std::string ink = server_.originHost("ink");
  const std::string disabled = "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><p>" +
                               std::string(kDisabledToolText) + "</p>";
  const std::string running = "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><p>Dorivo" +
                              std::string(kRunningTextTail) + "</p>";
  // The library name may be percent-encoded and followed by a query. A dot-dot path is rejected
  // with 400, and the bare lib/ folder and unknown files are not found.
  const std::vector<Row> rows = {
      {pen, "/__vaskel/lib/v1/dorivo.js", "GET", "200 OK", kLibraryText},
      {pen, "/__vaskel/lib/v1/%64orivo.js?v=1", "GET", "200 OK", kLibraryText},
      {pen, "/__vaskel/lib/v1/dorivo.js", "HEAD", "200 OK", ""},
      {pen, "/__vaskel/lib/v1/missing.js", "GET", "404 Not Found", "404 Not Found\n"},
      {pen, "/__vaskel/lib/", "GET", "404 Not Found", ""},
      {pen, "/__vaskel/lib/v1/../../page.html", "GET", "400 Bad Request", ""},
      {pen, "/__vaskel/lib/v1/dorivo.js", "POST", "405 Method Not Allowed", ""},
      // Everything else stays as it was: a switched-off tool, the app origin, the loopback names.
      {ink, "/__vaskel/lib/v1/dorivo.js", "GET", "404 Not Found", disabled},
      {server_.originHost("app"), "/__vaskel/lib/v1/dorivo.js", "GET", "404 Not Found", ""},
      {loopback("localhost"), "/__vaskel/lib/v1/dorivo.js", "GET", "200 OK", running},
      {server_.originHost("pen", "wrongwrongwrongw"), "/__vaskel/lib/v1/dorivo.js", "GET",
       "403 Forbidden", "403 Forbidden\n"},
  };
  expectRows(*this, rows, [&](const Row& row) { return get(row.host, row.target, row.method); });

  // A script of the page's own origin, whatever the tool's own rules say about its files.
  const Response library = get(pen, "/__vaskel/lib/v1/dorivo.js");
  // These headers are fixed for the library; the absence of X-Tool shows pen's _headers rules are
  // not applied to it.
  EXPECT_EQ(library.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(library.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(library.header("Cross-Origin-Resource-Policy"), "same-origin");
  EXPECT_FALSE(library.hasHeader("X-Tool"));
  EXPECT_EQ(get(pen, "/__vaskel/lib/v1/dorivo.js", "HEAD").header("Content-Length"),
            std::to_string(kLibraryText.size()));
}

TEST_F(RouterWithoutLibraryTest, AMissingLibraryIsA404AndNothingElseChanges) {
  const std::string pen = server_.originHost("pen");
  // Without the library file only its own path changes; pen's page is still served.
  EXPECT_EQ(get(pen, "/__vaskel/lib/v1/dorivo.js").status, "404 Not Found");
  EXPECT_EQ(get(pen, "/page").body, "pen page");
}

// A browser that opens a refused origin's page sees what to do; scripts, streams and other
// requests still get the bare status, and the page is the same whatever the reason.
TEST_F(RouterTest, RefusedOriginsExplainThemselvesToBrowsersOnly) {
  const std::string port = std::to_string(server_.port());
  // The explanation text is HTML-escaped into the page's paragraph.
  const std::string page = "<!doctype html><html lang=\"ja\"><meta charset=\"utf-8\"><p>" +
                           htmlEscape(kOutdatedAddressText) + "</p>";
  const std::string navigate = "Sec-Fetch-Mode: navigate\r\nAccept: text/html,*/*;q=0.8\r\n";
  // A request without Sec-Fetch-Mode still gets the page when its Accept lists text/html, while
  // fetchHtml shows that a cors request asking for HTML gets the bare status.
  const std::string oldSafari = "Accept: text/html,application/xhtml+xml,*/*;q=0.8\r\n";
  const std::string script = "Sec-Fetch-Mode: no-cors\r\nAccept: */*\r\n";
  const std::string stream = "Sec-Fetch-Mode: cors\r\nAccept: text/event-stream\r\n";
  const std::string fetchHtml = "Sec-Fetch-Mode: cors\r\nAccept: text/html\r\n";
  struct Case {
    std::string host;
    std::string target;
    std::string method;
    std::string headers;
    std::string status;
    std::string body;
  };
  // A key other than the current one, standing for an address pasted before the key changed.
  const std::string oldKey = server_.originHost("pen", "abcdefghijklmnop");
  const std::vector<Case> cases = {
      {oldKey, "/page", "GET", navigate, "403 Forbidden", page},
      {oldKey, "/page", "GET", oldSafari, "403 Forbidden", page},
      {oldKey, "/page", "HEAD", navigate, "403 Forbidden", ""},
      {server_.originHost("gone"), "/dock.html", "GET", navigate, "403 Forbidden", page},
      {"pen.localhost:" + port, "/", "GET", navigate, "403 Forbidden", page},
      {"pen-x.example:" + port, "/", "GET", navigate, "403 Forbidden", page},
      {oldKey, "/page", "GET", script, "403 Forbidden", "403 Forbidden\n"},
      {oldKey, "/__vaskel/events", "GET", stream, "403 Forbidden", "403 Forbidden\n"},
      {oldKey, "/page", "GET", fetchHtml, "403 Forbidden", "403 Forbidden\n"},
      {oldKey, "/page", "GET", "", "403 Forbidden", "403 Forbidden\n"},
      {server_.originHost("pen"), "/page", "GET", navigate, "200 OK", "pen page"},
      // The loopback names' refusal of the reserved paths is no address a user pasted.
      {"localhost:" + port, "/__vaskel/alive", "GET", navigate, "403 Forbidden", "403 Forbidden\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.method + " " + c.target + " " + c.headers);
    const Response answer = test::parseResponse(test::roundTrip(
        server_.port(), c.method + " " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n" +
                            c.headers + "Connection: close\r\n\r\n"));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    // The HTML headers are checked only on the explanation page; bare refusals have no such check.
    if (c.body == page) {
      EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(answer.header("Content-Security-Policy"), "default-src 'none'");
    }
  }
}

// Another tool's page knows the key from its own host name and could hold this tool's stream
// places; the browser says who asked, and only the tool's own pages get a stream.
TEST_F(RouterTest, AToolsStreamsAreForItsOwnPagesOnly) {
  const std::string pen = server_.originHost("pen");
  const std::string otherTool = "Origin: http://" + server_.originHost("ink") + "\r\n";
  const struct {
    const char* name;
    std::string headers;
    bool opens;
  } cases[] = {
      {"a client that says nothing", "", true},
      {"the tool's page", "Sec-Fetch-Site: same-origin\r\n", true},
      {"the tool's page naming its origin", "Sec-Fetch-Site: same-origin\r\nOrigin: http://" + pen + "\r\n",
       true},
      {"another tool's page", "Sec-Fetch-Site: same-site\r\n" + otherTool, false},
      {"another tool's origin alone", otherTool, false},
      {"a page of another site", "Sec-Fetch-Site: cross-site\r\n", false},
      {"the address typed in", "Sec-Fetch-Site: none\r\n", false},
      {"two answers to who asked", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: same-origin\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestClient client(server_.port());
    // c.headers already ends in CRLF, so the final "\r\n" closes the header block.
    client.send("GET /__vaskel/events HTTP/1.1\r\nHost: " + pen + "\r\n" + c.headers + "\r\n");
    if (c.opens) {
      EXPECT_TRUE(client.readUntil("retry: 5000\n\n"));
    } else {
      // A refused request gets a complete 403 header block, checked once the blank line arrives.
      EXPECT_TRUE(client.readUntil("\r\n\r\n"));
      EXPECT_EQ(test::parseResponse(client.received).status, "403 Forbidden");
    }
  }
  // Each client closes at the end of its loop pass; the registry must then empty, so no opened
  // stream outlives its connection.
  EXPECT_TRUE(server_.waitForStreamCount(0));
}

}  // namespace
}  // namespace dorivo
