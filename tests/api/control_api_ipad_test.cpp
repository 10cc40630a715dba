// "/api/test/ipad": the relay started and stopped through the control API, as the end-to-end
// tests and browser tests drive it.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "api/control_api.h"
#include "hub/ui_calls.h"
#include "relay/relay_test_support.h"

namespace dorivo {
namespace {

class ApiIpadTest : public test::RelayTest {
 protected:
  ApiIpadTest() : RelayTest(handleApiRequest), loop_(hub()) {
    attachUiThread(hub(), loop_);
    ui_ = std::thread([this] { loop_.run(); });
  }
  ~ApiIpadTest() override {
    loop_.stop();
    ui_.join();
    beginShutdown(hub());
  }

  test::Response ipad(std::string_view body) {
    const std::string host = server().originHost("app");
    return test::parseResponse(test::roundTrip(
        server().port(), "POST /api/test/ipad HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" +
                             host + "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + std::string(body)));
  }

  UiLoop loop_;
  std::thread ui_;
};

TEST_F(ApiIpadTest, StartsAndStopsTheRelay) {
  const test::Response started = ipad(R"({"on":true,"tool":"draw","ip":"127.0.0.1"})");
  ASSERT_EQ(started.status, "200 OK");
  const std::string code = session().passCode;
  EXPECT_EQ(started.body, R"({"url":"http://)" + lanHost() + R"(/","code":")" + code +
                              R"(","port":)" + std::to_string(lanPort()) + "}");
  EXPECT_EQ(pair(code).status, "200 OK");

  const test::Response refused = ipad(R"({"tool":"other","on":true,"ip":"127.0.0.1"})");
  EXPECT_EQ(refused.status, "409 Conflict");
  EXPECT_EQ(refused.body, R"({"message":"iPad の中継はすでに入っています"})");

  const test::Response stopped = ipad(R"({"on":false})");
  EXPECT_EQ(stopped.status, "200 OK");
  EXPECT_EQ(stopped.body, R"({"url":"","code":"","port":)" + std::to_string(lanPort()) + "}");
  EXPECT_FALSE(running());
  // Stopping what is not running is no error.
  EXPECT_EQ(ipad(R"({"on":false})").status, "200 OK");

  EXPECT_EQ(ipad(R"({"on":true,"tool":"plain","ip":"127.0.0.1"})").body,
            R"({"message":"iPad で使える道具を選んでください"})");
}

TEST_F(ApiIpadTest, BadBodiesAreRefusedBeforeAnythingRuns) {
  for (std::string_view body : {
           R"({"tool":"draw","ip":"127.0.0.1"})",                 // "on" missing
           R"({"on":true,"ip":"127.0.0.1"})",                     // no tool to start
           R"({"on":true,"tool":"Draw!","ip":"127.0.0.1"})",      // not a tool id
           R"({"on":true,"tool":"draw","ip":"10.0.0.1"})",        // only loopback may be asked for
           R"({"on":true,"tool":"draw","ip":"127.0.0.1","x":1})", // unknown member
           R"({"on":true,"on":false})",                           // a member twice
           R"({"on":"true","tool":"draw"})",                      // not a boolean
       }) {
    SCOPED_TRACE(body);
    EXPECT_EQ(ipad(body).status, "400 Bad Request");
  }
  EXPECT_FALSE(running());
}

}  // namespace
}  // namespace dorivo
