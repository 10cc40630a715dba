#include "http/static_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "config/config_test_support.h"
#include "config/header_rules.h"
#include "config/tools.h"
#include "http/request.h"
#include "http/listener.h"
#include "http/test_server.h"
#include "platform/files.h"

namespace dorivo {
namespace {

namespace fs = std::filesystem;
using test::Response;

TEST(ContentTypeTest, TableByExtensionOfTheFileName) {
  struct Row {
    std::string_view name;
    std::string_view type;
  };
  const Row rows[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},
      {"a.js", "text/javascript; charset=utf-8"},
      {"a.mjs", "text/javascript; charset=utf-8"},
      {"a.json", "application/json"},
      {"a.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"LOGO.PNG", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.webp", "image/webp"},
      {"a.gif", "image/gif"},
      {"favicon.ico", "image/x-icon"},
      {"a.wasm", "application/wasm"},
      {"a.txt", "text/plain; charset=utf-8"},
      {"README.md", "text/plain; charset=utf-8"},
      {"page", "text/plain; charset=utf-8"},
      {"sub.d/page", "text/plain; charset=utf-8"},
      {".env", "text/plain; charset=utf-8"},
      {"notes.htm", "application/octet-stream"},
      {"a.tar.gz", "application/octet-stream"},
      {"archive.", "application/octet-stream"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(contentTypeFor(extensionOf(row.name)), row.type);
  }
  EXPECT_EQ(extensionOf(".."), "");
  EXPECT_EQ(extensionOf("a/."), "");
  EXPECT_EQ(extensionOf("..x"), ".x");
}

TEST(StaticFilesTest, CandidatesTryHtmlFirstAndIndexOnlyAtTheRoot) {
  struct Row {
    std::string_view path;
    std::vector<std::string> candidates;
  };
  const Row rows[] = {
      {"/", {"index.html"}},
      {"/index.html", {"index.html"}},
      {"/page", {"page.html", "page"}},
      {"/help/", {"help.html", "help"}},
      {"/docs/a.js", {"docs/a.js"}},
      {"/_headers", {}},
      {"/_HEADERS", {}},
      {"/sub/_Headers", {}},
      {"/_headers/x.html", {}},
      {"/_headers.html", {"_headers.html"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(fileCandidates(row.path), row.candidates);
  }
  EXPECT_TRUE(hasHeadersSegment("a\\_HeAdErS"));
  EXPECT_FALSE(hasHeadersSegment("a/_headers_"));
}

// A public folder "pen/public" holding the files the cases below ask for, served by a handler
// that hands every request to serveFile the way a tool origin does.
class ServedFilesTest : public ::testing::Test {
 protected:
  static std::string bigText() {
    std::string text;
    for (int i = 0; text.size() < 100000; ++i) text += std::to_string(i) + ",";
    return text;
  }

  ServedFilesTest()
      : folder_(layOut(temp_.path(), linksMade_)),
        server_([this](SocketReader& reader, Request& request) {
          return serveFile(reader.client(), folder_, checkUrlPath(request.target),
                           request.method == "HEAD", request.keepAlive);
        }) {
    server_.start();
  }

  // Lays out the public folder and gives it as served, its _headers file read.
  static ServedFolder layOut(const fs::path& root, bool& linksMade) {
    const fs::path pub = root / "pen" / "public";
    test::writeFile(pub / "index.html", "<p>index</p>");
    test::writeFile(pub / "page.html", "<p>page</p>");
    test::writeFile(pub / "page", "extensionless page");
    test::writeFile(pub / "plain", "plain file");
    test::writeFile(pub / "LOGO.PNG", "png bytes");
    test::writeFile(pub / "notes.htm", "htm");
    test::writeFile(pub / "big.txt", bigText());
    test::writeFile(pub / "sub" / "_headers", "secret rules");
    test::writeFile(pub / "_headers",
                    "/*\n  X-All: 1\n/index.html\n  X-Index: yes\n/plain\n  X-Plain: yes\n");
    fs::create_directories(pub / "docs");
    test::writeFile(root / "secret.txt", "outside");
    std::error_code error;
    fs::create_symlink(root / "secret.txt", pub / "out.txt", error);
    fs::create_symlink(pub / "page.html", pub / "alias.html", error);
    fs::create_directory_symlink(root, pub / "up", error);
    linksMade = !error;
    return loadServedFolder(pub, true);
  }

  Response get(std::string_view target, std::string_view method = "GET") {
    return test::request(server_.port(), "pen", target, method);
  }

  bool linksMade_ = false;
  test::TempFolder temp_;
  const ServedFolder folder_;
  test::TestServer server_;
};

TEST_F(ServedFilesTest, ServesTheCandidateWithItsTypeAndThePathsRules) {
  struct Row {
    std::string_view target;
    std::string_view body;
    std::string_view type;
    bool indexRule;
  };
  const Row rows[] = {
      {"/", "<p>index</p>", "text/html; charset=utf-8", false},
      {"/index.html", "<p>index</p>", "text/html; charset=utf-8", true},
      {"/page", "<p>page</p>", "text/html; charset=utf-8", false},
      {"/plain", "plain file", "text/plain; charset=utf-8", false},
      {"/LOGO.PNG", "png bytes", "image/png", false},
      {"/notes.htm", "htm", "application/octet-stream", false},
      {"/page.html?x=1", "<p>page</p>", "text/html; charset=utf-8", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    const Response response = get(row.target);
    EXPECT_EQ(response.status, "200 OK");
    EXPECT_EQ(response.body, row.body);
    EXPECT_EQ(response.header("Content-Type"), row.type);
    EXPECT_EQ(response.header("Content-Length"), std::to_string(row.body.size()));
    EXPECT_EQ(response.header("Cache-Control"), "no-store");
    EXPECT_EQ(response.header("X-All"), "1");
    EXPECT_EQ(response.hasHeader("X-Index"), row.indexRule);
  }
  // The rules follow the asked path: /plain's rule, not page's.
  EXPECT_EQ(get("/plain").header("X-Plain"), "yes");
}

TEST_F(ServedFilesTest, RefusesRulesFilesFoldersAndPathsLeadingOut) {
  std::vector<std::string_view> targets = {"/_headers", "/_HEADERS", "/sub/_headers",
                                           "/sub/_HeAdErS", "/docs/", "/docs", "/missing.html",
                                           "/sub/"};
  if (linksMade_) {
    targets.insert(targets.end(), {"/out.txt", "/up/secret.txt", "/up/pen/public/_headers"});
  }
  for (std::string_view target : targets) {
    SCOPED_TRACE(target);
    const Response response = get(target);
    EXPECT_EQ(response.status, "404 Not Found");
    EXPECT_EQ(response.body, "404 Not Found\n");
    EXPECT_EQ(response.header("X-All"), "1");  // the tool's rules apply to its 404s too
  }
}

TEST_F(ServedFilesTest, LinkInsideTheFolderServesItsTarget) {
  if (!linksMade_) GTEST_SKIP() << "symbolic links can't be made here";
  const Response response = get("/alias.html");
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.body, "<p>page</p>");
}

TEST_F(ServedFilesTest, StreamsLargeFilesWholeAndHeadGetsTheLengthOnly) {
  const std::string text = bigText();
  const Response response = get("/big.txt");
  EXPECT_EQ(response.status, "200 OK");
  EXPECT_EQ(response.header("Content-Length"), std::to_string(text.size()));
  EXPECT_TRUE(response.body == text);

  const Response head = get("/big.txt", "HEAD");
  EXPECT_EQ(head.status, "200 OK");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(text.size()));
  EXPECT_EQ(head.body, "");
  const Response missing = get("/nothing", "HEAD");
  EXPECT_EQ(missing.header("Content-Length"), "14");
  EXPECT_EQ(missing.body, "");
}

TEST_F(ServedFilesTest, KeptAliveConnectionCarriesSeveralFiles) {
  test::TestClient client(server_.port());
  const std::string host = "pen";
  client.send("GET /page HTTP/1.1\r\nHost: " + host + "\r\n\r\nGET /big.txt HTTP/1.1\r\nHost: " +
              host + "\r\n\r\nGET /plain HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(client.readToEnd());
  const std::size_t second = client.received.find("HTTP/1.1 200 OK", 1);
  const std::size_t third = client.received.find("HTTP/1.1 200 OK", second + 1);
  ASSERT_NE(third, std::string::npos);
  EXPECT_EQ(test::parseResponse(client.received.substr(0, second)).body, "<p>page</p>");
  EXPECT_TRUE(test::parseResponse(client.received.substr(second, third - second)).body == bigText());
  EXPECT_EQ(test::parseResponse(client.received.substr(third)).body, "plain file");
}

// The buffered form of Client::sendFile (memory connections; the Windows sockets use the same
// steps): the head leads the file's first piece, and a file shorter than announced ends the
// answer after what it had.
TEST(ClientSendFileTest, HeadLeadsTheFileAndAShortFileEndsTheAnswerShort) {
  struct Row {
    const char* name;
    std::size_t bytes;
    std::size_t announced;
  };
  const Row rows[] = {
      {"empty", 0, 0}, {"one piece", 100, 100}, {"pieces", 50000, 50000}, {"shrank", 50000, 70000},
      {"shrank to nothing", 0, 10},
  };
  test::TempFolder temp;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string content;
    for (int i = 0; content.size() < row.bytes; ++i) content += std::to_string(i) + ",";
    content.resize(row.bytes);
    test::writeFile(temp / row.name, content);
    platform::SystemError error;
    platform::File file = platform::File::openRead(temp / row.name, error);
    ASSERT_TRUE(file.isOpen());
    MemoryClient client;
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    EXPECT_EQ(client.sendFile(head, file, row.announced), row.bytes == row.announced);
    EXPECT_TRUE(client.sent == head + content);
  }
}

TEST_F(ServedFilesTest, AnswersLeaveByteForByteAsOverAMemoryConnection) {
  // The same answers whichever way the body goes (with its head in one send, or streamed).
  for (std::string_view target : {"/page", "/big.txt", "/missing.html"}) {
    SCOPED_TRACE(target);
    MemoryClient memory;
    ASSERT_EQ(serveFile(memory, folder_, checkUrlPath(target), false, true), true);
    test::TestClient client(server_.port());
    client.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: pen\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(client.readToEnd());
    const std::string keptAlive = "Connection: keep-alive\r\nKeep-Alive: timeout=15\r\n";
    std::string expected = memory.sent;
    expected.replace(expected.find(keptAlive), keptAlive.size(), "Connection: close\r\n");
    EXPECT_TRUE(client.received == expected);
  }
}

}  // namespace
}  // namespace dorivo
