// A listener whose accepts fail while a connection waits: made real by leaving the process no
// free descriptor, which only POSIX lets a test do to itself.
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "http/request.h"
#include "http/responses.h"
#include "http/test_server.h"

namespace dorivo {
namespace {

double processCpuMs() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

TEST(AcceptFailure, AListenerOutOfDescriptorsPausesInsteadOfSpinning) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' runtimes need descriptors of their own when a thread starts; with none left
  // they report faults that are not the program's. The plain build runs this test.
  GTEST_SKIP() << "needs a build without sanitizers";
#endif
  test::TestServer server([](SocketReader& reader, Request& request) {
    return sendText(reader.client(), {.status = Status::NoContent, .keepAlive = request.keepAlive}, false);
  });
  server.start();
  // One answered request first: the loop has made everything it needs before the squeeze.
  test::TestClient first(server.port());
  ASSERT_TRUE(first.send("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(first.readToEnd());

  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  // The limit is set just above every descriptor now open, with one kept free for the client;
  // once it connects, the pending connection can't get a descriptor: each accept fails with
  // EMFILE while the connection stays in the backlog.
  const int spare = ::dup(0);
  ASSERT_GE(spare, 0);
  const int afterSpare = ::dup(0);
  ASSERT_GE(afterSpare, 0);
  ::close(afterSpare);
  rlimit tight = original;
  tight.rlim_cur = static_cast<rlim_t>(afterSpare);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  ::close(spare);
  test::TestClient client(server.port());
  const bool connected = client.connected();
  if (!connected) ::setrlimit(RLIMIT_NOFILE, &original);
  ASSERT_TRUE(connected);

  const double before = processCpuMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const double used = processCpuMs() - before;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

  // Pausing, the loop uses about a millisecond here; turning without a pause it used over
  // 130 ms (each failed accept is a trip through the kernel's accept path).
  EXPECT_LT(used, 50.0);
  // Once descriptors are free again, the waiting connection is served.
  ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"));
  EXPECT_TRUE(client.readUntil("HTTP/1.1 204 No Content\r\n"));
}

}  // namespace
}  // namespace dorivo
