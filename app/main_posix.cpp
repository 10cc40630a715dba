// The headless Linux program: Dorivo's command line, data folder, settings, tools and Hub, and
// the loopback server on 127.0.0.1 and [::1] with the control API under --test-hooks; no tray,
// window or hotkeys. Ends on SIGINT or SIGTERM with the streams closed and every thread joined.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/control_api.h"
#include "relay/page_channel.h"
#include "relay/relay_channel.h"
#include "app/console.h"
#include "app/headless.h"
#include "app/instance_name.h"
#include "app/options.h"
#include "app/startup.h"
#include "config/tools.h"
#include "hub/hub.h"
#include "hub/loopback_server.h"
#include "hub/ui_calls.h"
#include "platform/system.h"
#include "text/text.h"

namespace dorivo {
namespace {

// What the Windows program shows in a message box goes to standard error here.
void reportError(const StartFlags& flags, const std::string& message) {
  switch (errorReportFor(flags)) {
    case ErrorReport::Console:
      writeConsoleLine(message, true);
      break;
    case ErrorReport::MessageBox:
      std::fprintf(stderr, "%s\n", message.c_str());
      break;
    case ErrorReport::Nothing:
      break;
  }
}

int run(const std::vector<std::u16string>& args, const sigset_t& signals) {
  const StartFlags flags = prescanArguments(args);
  if (flags.console) platform::attachParentConsole();
  try {
    OptionsEnvironment environment = machineOptionsEnvironment();
    environment.appData = [] {
      return headlessDataRoot([](std::u16string_view name) {
        return platform::environmentVariable(std::u16string(name));
      });
    };
    const Options options = parseOptions(args, environment);
    // There is no single-instance handshake here, so no instance is ever found to stop.
    if (options.quit) return kExitOk;

    const std::optional<std::filesystem::path> exe = platform::executablePath();
    if (!exe) throw std::runtime_error("exe の場所が分かりません");
    const std::filesystem::path exeDir = exe->parent_path();
    const AppInfo app = loadAppInfo(exeDir);
    const std::filesystem::path toolsDir =
        options.toolsDir.empty() ? exeDir / "tools" : options.toolsDir;
    Hub hub(exeDir, options.dataDir, toolsDir, app,
            RunFacts{.testHooks = options.testHooks,
                     .runKey = options.runKey,
                     .autostartCommand = autostartCommandLine(*exe, options),
                     .runValue = runValueName(options, instanceNameFor(options.dataDir)),
                     .portable = options.portable,
                     .writeLine = [](std::string_view line) { writeConsoleLine(line); }});
    // The main thread is the UI thread: it runs the calls the control API hands over. The loop
    // outlives the server, whose shutdown closes the way to it.
    UiLoop uiLoop(hub);
    LoopbackServer server(hub, handleApiRequest, handleDockRelayPost, handleToolChannelPost);
    attachUiThread(hub, uiLoop);
    attachHotKeyRegistrar(hub, std::make_unique<HeadlessHotKeyRegistrar>());

    // The listener thread inherits the blocked signals; when its loop fails it wakes the signal
    // thread the same way SIGINT or SIGTERM does, which ends the UI loop.
    const pid_t self = ::getpid();
    server.start([self] { ::kill(self, SIGUSR1); });
    for (const std::string& line : addressLines(hub, *currentState(hub))) writeConsoleLine(line);

    std::thread signalWaiter([&] {
      int signal = 0;
      ::sigwait(&signals, &signal);
      uiLoop.stop();
    });
    uiLoop.run();
    signalWaiter.join();
    server.stop();
    if (server.failed()) throw std::runtime_error(kListeningEnded);
  } catch (const std::exception& failure) {
    reportError(flags, failure.what());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace
}  // namespace dorivo

int main(int argc, char** argv) {
  // Blocked before any thread starts, so every thread inherits the mask and only sigwait in
  // the main thread takes these signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  dorivo::platform::keepLargeBlocksReturnable();

  std::vector<std::u16string> args;
  try {
    for (int i = 0; i < argc; ++i) args.push_back(dorivo::toWide(argv[i]));
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return dorivo::kExitFailed;
  }
  return dorivo::run(args, signals);
}
