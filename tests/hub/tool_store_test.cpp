#include "hub/tool_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hub/hub_test_server.h"

namespace dorivo {
namespace {

namespace fs = std::filesystem;
using test::Response;

// Tools "pen" (enabled) and "ink" (switched off after start).
class ToolStoreTest : public ::testing::Test {
 protected:
  ToolStoreTest()
      : server_([](const fs::path& tools) {
          test::writeTool(tools, "pen");
          test::writeTool(tools, "ink");
        }) {
    server_.changeSettings([](Settings& settings) { settings.tools["ink"] = false; });
  }

  Response ask(const std::string& tool, const std::string& method, const std::string& target,
               const std::string& headers = {}, const std::string& body = {}) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + server_.originHost(tool) +
                       "\r\nConnection: close\r\n" + headers;
    if (method == "PUT") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return test::parseResponse(test::roundTrip(server_.port(), text + "\r\n" + body));
  }
  std::string own(const std::string& tool) {
    return "Origin: http://" + server_.originHost(tool) + "\r\nContent-Type: application/json\r\n";
  }
  fs::path keptFolder() { return server_.root() / "data" / "kept" / "pen"; }

  test::HubTestServer server_;
};

TEST_F(ToolStoreTest, KeepsAToolsValuesAndRefusesWhatItMustNot) {
  const std::string path = "/__vaskel/store/state";
  EXPECT_EQ(ask("pen", "GET", path).body, "null");
  EXPECT_EQ(ask("pen", "PUT", path, own("pen"), R"({"changed":1,"n":[1,2]})").status, "204 No Content");

  const struct {
    const char* name;
    std::string tool;
    std::string method;
    std::string target;
    std::string headers;
    std::string body;
    std::string status;
  } refused[] = {
      {"not JSON", "pen", "PUT", path, own("pen"), "{\"changed\":", "400 Bad Request"},
      {"two values", "pen", "PUT", path, own("pen"), "1 2", "400 Bad Request"},
      {"over the limit", "pen", "PUT", path, own("pen"), std::string(kToolStoreLimit + 1, ' '),
       "413 Content Too Large"},
      {"no Origin", "pen", "PUT", path, "Content-Type: application/json\r\n", "{}", "403 Forbidden"},
      {"another tool's page", "pen", "PUT", path,
       "Origin: http://" + server_.originHost("ink") + "\r\nContent-Type: application/json\r\n", "{}",
       "403 Forbidden"},
      {"plain text", "pen", "PUT", path, "Origin: http://" + server_.originHost("pen") + "\r\nContent-Type: text/plain\r\n",
       "{}", "415 Unsupported Media Type"},
      {"another method", "pen", "POST", path, own("pen"), "", "405 Method Not Allowed"},
      {"a name that is no name", "pen", "GET", "/__vaskel/store/.hidden", "", "", "404 Not Found"},
      {"a tool switched off", "ink", "GET", path, "", "", "404 Not Found"},
      {"read by another site's page", "pen", "GET", path, "Sec-Fetch-Site: cross-site\r\n", "", "403 Forbidden"},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ask(row.tool, row.method, row.target, row.headers, row.body).status, row.status);
  }

  // Whatever was refused, the kept value is the last one accepted, and no temporary file stays.
  const Response kept = ask("pen", "GET", path, "Sec-Fetch-Site: same-origin\r\n");
  EXPECT_EQ(kept.status, "200 OK");
  EXPECT_EQ(kept.body, R"({"changed":1,"n":[1,2]})");
  EXPECT_EQ(kept.header("Content-Type"), "application/json");
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(keptFolder())) {
    EXPECT_EQ(entry.path().filename(), "state.json");
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

// The point of keeping it in the data folder: a new key (a new origin, whose browser storage is
// empty) still finds it.
TEST_F(ToolStoreTest, ANewKeyFindsWhatTheOldOriginKept) {
  ASSERT_EQ(ask("pen", "PUT", "/__vaskel/store/state", own("pen"), R"({"changed":5})").status, "204 No Content");
  server_.changeSettings([](Settings& settings) { settings.key = "zyxwvutsrqponmlk"; });
  EXPECT_EQ(ask("pen", "GET", "/__vaskel/store/state").body, R"({"changed":5})");
}

}  // namespace
}  // namespace dorivo
