// The built headless program, started as a process in a folder of its own: it serves its tools,
// ends cleanly on SIGTERM and SIGINT, and refuses a port that is taken.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_test_support.h"
#include "http/test_server.h"
#include "platform/net.h"
#include "platform/system.h"
#include "platform/temp_folder.h"

extern char** environ;

namespace dorivo {
namespace {

namespace fs = std::filesystem;

// The dorivo binary beside the tests folder of the build.
fs::path builtProgram() {
  const auto tests = platform::executablePath();
  return tests ? tests->parent_path().parent_path() / "dorivo" : fs::path();
}

std::uint16_t freePort() {
  platform::SystemError error;
  platform::UniqueSocket probe = platform::openListenSocket(0, false, platform::kLoopbackIpv4, error);
  return platform::boundPort(probe);
}

// One run of the program with --console; its output arrives through pipes.
class Program {
 public:
  Program(const fs::path& exe, const std::vector<std::string>& arguments) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<std::string> all = {exe.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  // Reads standard output until `text` appears; false after the time limit or the end.
  bool waitForOutput(std::string_view text, int timeoutMs = 10000) {
    const std::uint64_t deadline = platform::tickMs() + static_cast<std::uint64_t>(timeoutMs);
    while (output.find(text) == std::string::npos) {
      const std::uint64_t now = platform::tickMs();
      if (now >= deadline) return false;
      pollfd wait{out_, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(deadline - now)) <= 0) return false;
      char buffer[4096];
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got <= 0) return false;
      output.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }
  // Waits for the process to end (the test's own time limit applies) and gives its exit code.
  int exitCode() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(err_, buffer, sizeof buffer)) > 0) errors.append(buffer, static_cast<std::size_t>(got));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void signal(int number) { ::kill(pid_, number); }
  bool started() const { return pid_ > 0; }

  std::string output;
  std::string errors;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

class HeadlessProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(builtProgram())) GTEST_SKIP() << "the dorivo program is not built";
    exe_ = folder_ / "exe";
    fs::create_directories(exe_ / "pair");
    fs::copy_file(builtProgram(), exe_ / "dorivo");
    port_ = freePort();
    test::writeFile(exe_ / "app.json",
                    "{\"name\":\"Dorivo\",\"version\":\"0.1.2\",\"port\":" + std::to_string(port_) + "}");
    test::writeFile(test::writeTool(exe_ / "tools", "pen") / "dock.html", "pen dock");
  }
  std::vector<std::string> arguments() const {
    return {"--console", "--data-dir", (folder_ / "data").string()};
  }

  test::TempFolder folder_;
  fs::path exe_;
  std::uint16_t port_ = 0;
};

TEST_F(HeadlessProgramTest, ServesItsToolsAndEndsCleanlyOnSignals) {
  for (int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(number);
    Program program(exe_ / "dorivo", arguments());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.waitForOutput("/dock.html\n")) << program.output;
    const std::string port = std::to_string(port_);
    EXPECT_TRUE(program.output.starts_with("Dorivo 0.1.2: http://127.0.0.1:" + port + "/\npen http://pen-"));
    const std::size_t hostStart = program.output.find("pen-");
    const std::string host =
        program.output.substr(hostStart, program.output.find('/', hostStart) - hostStart);

    const test::Response page = test::request(port_, host, "/dock.html");
    EXPECT_EQ(page.status, "200 OK");
    EXPECT_EQ(page.body, "pen dock");
    EXPECT_EQ(test::request(port_, "localhost:" + port, "/").status, "200 OK");

    test::TestClient stream(port_);
    stream.send("GET /__vaskel/events HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    ASSERT_TRUE(stream.readUntil("retry: 5000\n\n"));
    test::TestClient idle(port_);
    idle.send("GET /dock.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    ASSERT_TRUE(idle.readUntil("pen dock"));

    program.signal(number);
    EXPECT_EQ(program.exitCode(), 0) << program.errors;
    EXPECT_TRUE(stream.readToEnd());  // the stream was closed, not cut off by the exit
    EXPECT_TRUE(idle.readToEnd());
  }
}

TEST_F(HeadlessProgramTest, ATakenPortEndsWithThePortErrorAndCodeOne) {
  platform::SystemError error;
  platform::UniqueSocket taken =
      platform::openListenSocket(port_, false, platform::kLoopbackIpv4, error);
  ASSERT_TRUE(taken.valid());
  Program program(exe_ / "dorivo", arguments());
  EXPECT_EQ(program.exitCode(), 1);
  std::string settings = (folder_ / "data" / "settings.json").string();
  for (char& c : settings) c = c == '/' ? '\\' : c;
  // The message names the file and a port that is free, never the one taken.
  const std::string head = "ポート " + std::to_string(port_) +
                           " がほかのアプリに使われているので、起動できませんでした。" + settings +
                           " の port を、ほかの番号（例 47830）に変えてから起動し直してください。\n"
                           "ほかのアプリを終わらせてから起動し直してもかまいません。いま空いているのは ";
  ASSERT_TRUE(program.errors.starts_with(head)) << program.errors;
  const std::string tail = " です。\n";
  ASSERT_TRUE(program.errors.ends_with(tail)) << program.errors;
  const std::string number = program.errors.substr(head.size(), program.errors.size() - head.size() - tail.size());
  ASSERT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
  EXPECT_NE(std::stoi(number), port_);
}

}  // namespace
}  // namespace dorivo
