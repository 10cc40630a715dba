// Objects in a public folder that only POSIX can make there.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "http/server_test_util.h"

namespace dorivo {
namespace {

TEST(StaticFilesPosixTest, AFifoIsNotServedAndHoldsNoThread) {
  bool made = false;
  test::TestServer server([&](const std::filesystem::path& tools) {
    const auto pub = test::writeTool(tools, "pen");
    made = ::mkfifo((pub / "pipe.txt").c_str(), 0600) == 0;
  });
  ASSERT_TRUE(made);
  test::TestClient client(server.port());
  client.send("GET /pipe.txt HTTP/1.1\r\nHost: " + server.originHost("pen") +
              "\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(client.readToEnd());
  EXPECT_EQ(test::parseResponse(client.received).status, "404 Not Found");
}

}  // namespace
}  // namespace dorivo
