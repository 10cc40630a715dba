/*
 * Tests the loopback server's start and stop. It checks the texts shown when the configured port
 * is taken and the choice of a free port to suggest. It checks the PortInUseError raised when a
 * server is constructed on a taken port. It checks that shutdown releases connection threads
 * blocked on a UI thread that never runs calls, and that both loopback addresses are served. The
 * fixture gives the Hub a port the system has just freed and attaches a gated waker as its UI
 * thread.
 */
#include "hub/loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <set>
#include <vector>
#include <stdexcept>
#include <string>

#include "config/config_test_support.h"
#include "http/request.h"
#include "http/responses.h"
#include "http/test_server.h"
#include "hub/event_streams.h"
#include "hub/hub.h"
#include "hub/ui_calls.h"
#include "hub/ui_calls_test_support.h"
#include "platform/net.h"

namespace dorivo {
namespace {

TEST(PortErrorText, NamesTheSettingsFileWithBackslashesAndAFreePort) {
  // The path mixes forward slashes and a backslash, and the expected sentence shows every
  // separator as a backslash. The u"" literal keeps the non-ASCII folder name intact.
  const std::filesystem::path path(u"C:/Users/ユーザー/AppData/Roaming/Dorivo\\settings.json");
  const std::string sentence =
      "ポート 47900 がほかのアプリに使われているので、起動できませんでした。"
      "C:\\Users\\ユーザー\\AppData\\Roaming\\Dorivo\\settings.json"
      " の port を、ほかの番号（例 47830）に変えてから起動し直してください。";
  EXPECT_EQ(portErrorText(47900, path, 47901),
            sentence + "\nほかのアプリを終わらせてから起動し直してもかまいません。いま空いているのは 47901 です。");
  // With 0 as the free port, the closing sentence naming a port is left out and the text before it
  // stays the same.
  EXPECT_EQ(portErrorText(47900, path, 0), sentence + "\nほかのアプリを終わらせてから起動し直してもかまいません。");
  const std::string offer = portOfferText(47900, path, 47901);
  EXPECT_NE(offer.find("いま空いているポート 47901 で起動しますか？"), std::string::npos);
  EXPECT_NE(offer.find("OBS に貼り直してください"), std::string::npos);
}

// Worked cases: taken 47830 asks 47831 first; a taken 47820 skips the LAN port 47821 and gives
// 47822; 65535 wraps to 1024; a port below 1024 also starts at 1024.
TEST(SuggestFreePort, TakesTheNextFreePortButNeverTheTakenOrTheLanOne) {
  const struct {
    const char* name;
    int taken;
    int lanPort;
    std::set<int> busy;
    int expected;
  } cases[] = {
      {"next one", 47830, 47821, {}, 47831},
      {"skips busy ones", 47830, 47821, {47831, 47832}, 47833},
      {"skips the LAN port", 47820, 47821, {}, 47822},
      {"wraps round at the top", 65535, 47821, {}, 1024},
      {"from below the range", 80, 47821, {}, 1024},
      {"none free", 47830, 47821, {-1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> asked;
    const int found = suggestFreePort(c.taken, c.lanPort, [&](int port) {
      asked.push_back(port);
      // A busy set holding -1 makes the predicate refuse every port, standing for a system with
      // nothing free, so the expected answer is 0.
      return !c.busy.contains(-1) && !c.busy.contains(port);
    });
    EXPECT_EQ(found, c.expected);
    // Every probed port must lie in 1024..65535 and differ from both the taken and the LAN port.
    for (int port : asked) {
      EXPECT_NE(port, c.taken);
      EXPECT_NE(port, c.lanPort);
      EXPECT_TRUE(port >= 1024 && port <= 65535) << port;
    }
    // At most 64 ports are asked about, so the "none free" case gives up after a bounded search.
    EXPECT_LE(asked.size(), 64u);
  }
}

// A port that was free a moment ago: taken by the system for a socket that is closed again.
std::uint16_t freePort() {
  platform::SystemError error;
  // The probe socket closes when the function returns, which leaves the port free for the Hub to
  // bind later. The error is not checked here.
  const platform::UniqueSocket probe = platform::openListenSocket(0, false, platform::kLoopbackIpv4, error);
  return platform::boundPort(probe);
}

TEST(LoopbackServer, APortInUseIsTheStartErrorNamingTheSettingsFile) {
  platform::SystemError error;
  // The socket is held open for the whole test, so the server's own bind on the same port fails.
  const platform::UniqueSocket taken = platform::openListenSocket(0, false, platform::kLoopbackIpv4, error);
  ASSERT_TRUE(taken.valid());
  const int port = platform::boundPort(taken);
  test::ProgramFolders folders;
  Hub hub(folders.exeDir, folders.dataDir, folders.toolsDir, AppInfo{"Dorivo", "0.1.2", port});
  try {
    // Construction alone must throw: reaching the next line means the port was opened.
    LoopbackServer server(hub, {});
    FAIL() << "opened a port in use";
  } catch (const PortInUseError& failure) {
    EXPECT_EQ(failure.port, port);
    // The suggested port must differ from the one in use.
    EXPECT_NE(failure.freePort, port);
    EXPECT_EQ(failure.what(), portErrorText(port, hub.settingsPath, failure.freePort));
    // The port offered was free a moment ago: it opens now.
    ASSERT_NE(failure.freePort, 0);
    platform::SystemError openError;
    // The socket opened here is a temporary that closes at the end of the expression; only the
    // success of the open is checked.
    EXPECT_TRUE(platform::openListenSocket(static_cast<std::uint16_t>(failure.freePort), false,
                                           platform::kLoopbackIpv4, openError).valid());
  }
}

// The server of the programs with a control API whose every request waits on the UI thread,
// which here never runs a call: only shutdown can release such a connection thread.
class LoopbackServerTest : public ::testing::Test {
 protected:
  LoopbackServerTest() {
    test::writeTool(folders.toolsDir, "pen", {"clear"});
    // Test hooks are on, so the app origin reaches the control API that waits on the UI thread.
    hub.emplace(folders.exeDir, folders.dataDir, folders.toolsDir,
                AppInfo{"Dorivo", "0.1.2", freePort()}, RunFacts{.testHooks = true});
    // The gated waker records wakes but never runs the queued calls, which keeps any caller of
    // runOnUiThread blocked.
    attachUiThread(*hub, waker);
  }

  static bool waitOnUiThread(SocketReader& reader, const Request& request, const std::string&,
                             Hub& hub, const std::shared_ptr<const State>&, const ServedFolder& headers) {
    try {
      // This blocks until the UI thread runs the call or shutdown makes it throw; the throw
      // becomes a 503 answer.
      runOnUiThread(hub, [] {});
    } catch (const std::exception&) {
      return sendText(reader.client(), {.status = Status::ServiceUnavailable, .rules = &headers}, false);
    }
    return sendText(reader.client(), {.status = Status::Ok, .keepAlive = request.keepAlive, .rules = &headers}, false);
  }

  std::string host(std::string_view prefix) const {
    // Builds the same "<prefix>-<key>.localhost:<port>" form as HubTestServer::originHost, from
    // the Hub's current key and port.
    return std::string(prefix) + "-" + currentState(*hub)->settings.key + ".localhost:" +
           std::to_string(hub->port);
  }

  test::ProgramFolders folders;
  std::optional<Hub> hub;
  test::GatedWaker waker;
};

TEST_F(LoopbackServerTest, StopReleasesWaitingCallsAndStreamsBeforeItJoins) {
  LoopbackServer server(*hub, waitOnUiThread);
  std::atomic<bool> failed{false};
  // The start callback only sets the flag, so the test can check later that it was never called.
  server.start([&] { failed = true; });

  test::TestClient stream(static_cast<std::uint16_t>(hub->port));
  ASSERT_TRUE(stream.send("GET /__vaskel/events HTTP/1.1\r\nHost: " + host("pen") + "\r\n\r\n"));
  // The retry line shows the stream is open and registered before the test goes on.
  ASSERT_TRUE(stream.readUntil("retry: 5000\n\n"));
  test::TestClient caller(static_cast<std::uint16_t>(hub->port));
  ASSERT_TRUE(caller.send("GET /api/state HTTP/1.1\r\nHost: " + host("app") + "\r\n\r\n"));
  // One wake shows the API call is queued on the UI side, so its connection thread is blocked when
  // stop begins.
  ASSERT_TRUE(waker.waitForWakes(1));

  // Joining before the shutdown of the UI side would wait for ever on both connections.
  auto stopped = std::async(std::launch::async, [&] { server.stop(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // readToEnd succeeds only when the server closes each connection.
  EXPECT_TRUE(caller.readToEnd());
  EXPECT_TRUE(stream.readToEnd());
  EXPECT_FALSE(server.failed());
  EXPECT_FALSE(failed);
  // After stop, any new call to runOnUiThread fails with the quitting text.
  EXPECT_EQ(test::errorOf([&] { runOnUiThread(*hub, [] {}); }), kQuittingText);
  server.stop();  // again: nothing more to do
}

TEST_F(LoopbackServerTest, ServesBothLoopbackAddressesWhereIpv6Exists) {
  LoopbackServer server(*hub, {});
  server.start({});
  const std::string answer = test::roundTrip(
      static_cast<std::uint16_t>(hub->port),
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(hub->port) + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  // The IPv4 answer has already been checked; only the IPv6 connect depends on the Hub having
  // found an IPv6 loopback.
  if (!hub->ipv6) GTEST_SKIP() << "no IPv6 loopback here";
  platform::SystemError error;
  const platform::UniqueSocket v6 =
      platform::connectLoopback(static_cast<std::uint16_t>(hub->port), true, error);
  EXPECT_TRUE(v6.valid());
}

}  // namespace
}  // namespace dorivo
