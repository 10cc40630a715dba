#include <windows.h>
#include <shellapi.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api/control_api.h"
#include "relay/page_channel.h"
#include "relay/relay_channel.h"
#include "app/console.h"
#include "app/hotkey_registrar.h"
#include "app/instance_name.h"
#include "app/options.h"
#include "app/startup.h"
#include "app/tray_icon.h"
#include "app/window_messages.h"
#include "config/settings.h"
#include "config/tools.h"
#include "hub/hub.h"
#include "hub/loopback_server.h"
#include "platform/system.h"
#include "settings_ui/settings_window.h"
#include "platform/win32/unique_win32.h"
#include "platform/win32/wide.h"
#include "text/display_text.h"
#include "text/text.h"

namespace dorivo {
namespace {

using platform::UniqueHandle;
using platform::wide;

std::vector<std::u16string> splitCommandLine(bool& ok) {
  int count = 0;
  LPWSTR* raw = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  ok = raw != nullptr;
  std::vector<std::u16string> args;
  if (!ok) return args;
  for (int i = 0; i < count; ++i) {
    const auto* text = reinterpret_cast<const char16_t*>(raw[i]);
    args.emplace_back(text);
  }
  ::LocalFree(raw);
  return args;
}

HWND findInstanceWindow(const std::u16string& instanceName) {
  return ::FindWindowW(wide(instanceName), nullptr);
}

// --quit: asks the instance of this data folder to close and waits for its process to end.
StopOutcome stopRunningInstance(bool mutexExisted, HANDLE readyEvent, const std::u16string& instanceName) {
  if (!mutexExisted) return StopOutcome::NothingRuns;
  // An instance still starting has no window yet; its ready event says when it has.
  ::WaitForSingleObject(readyEvent, kReadyWaitMs);
  HWND window = findInstanceWindow(instanceName);
  if (window == nullptr) return StopOutcome::NoWindow;
  DWORD processId = 0;
  ::GetWindowThreadProcessId(window, &processId);
  UniqueHandle process;
  if (processId != 0) process.reset(::OpenProcess(SYNCHRONIZE, FALSE, processId));
  ::PostMessageW(window, WM_CLOSE, 0, 0);
  if (!process) return StopOutcome::OpenFailed;
  return ::WaitForSingleObject(process.get(), kQuitWaitMs) == WAIT_OBJECT_0 ? StopOutcome::Ended
                                                                             : StopOutcome::StillRunning;
}

// A second start: the running instance opens its settings window unless this start only wanted
// to be in the background.
void handOver(const Options& options, HANDLE readyEvent, const std::u16string& instanceName) {
  if (!handOverOpensSettings(options)) return;
  ::WaitForSingleObject(readyEvent, kReadyWaitMs);
  UINT openSettings = ::RegisterWindowMessageW(wide(std::u16string(kOpenSettingsMessageName)));
  HWND window = findInstanceWindow(instanceName);
  if (window == nullptr || openSettings == 0) return;
  DWORD processId = 0;
  ::GetWindowThreadProcessId(window, &processId);
  // The running instance may bring its window to the front only with this process's consent.
  if (processId != 0) ::AllowSetForegroundWindow(processId);
  ::PostMessageW(window, openSettings, 0, 0);
}

// Everything from the parsed command line to the end of the message loop. Every object made
// here is released in reverse order when this returns or throws. `notices` holds what earlier
// tries of this start found to tell the user, and gains what this one finds.
int startAndRun(HINSTANCE instance, const std::vector<std::u16string>& args, std::u16string& errorCaption,
                StartNotices& notices) {
  const Options options = parseOptions(args);
  const std::u16string instanceName = instanceNameFor(options.dataDir);

  UniqueHandle readyEvent(::CreateEventW(nullptr, TRUE, FALSE, wide(readyEventName(instanceName))));
  if (!readyEvent) throw std::runtime_error(kReadyEventFailed);
  UniqueHandle instanceMutex(::CreateMutexW(nullptr, FALSE, wide(instanceMutexName(instanceName))));
  const DWORD mutexError = ::GetLastError();
  if (!instanceMutex) throw std::runtime_error(kMutexFailed);
  const bool mutexExisted = mutexError == ERROR_ALREADY_EXISTS;

  switch (roleFor(options, mutexExisted)) {
    case Role::Stopper:
      return stopperExitCode(stopRunningInstance(mutexExisted, readyEvent.get(), instanceName));
    case Role::HandOver:
      handOver(options, readyEvent.get(), instanceName);
      return kExitOk;
    case Role::First:
      break;
  }

  // A previous instance of this folder may have ended with the event still set.
  ::ResetEvent(readyEvent.get());
  const std::optional<std::filesystem::path> exePath = platform::executablePath();
  if (!exePath) throw std::runtime_error("exe の場所が分かりません");
  const std::filesystem::path exeDir = exePath->parent_path();
  const AppInfo app = loadAppInfo(exeDir);
  errorCaption = toWide(app.name);
  const std::filesystem::path toolsDir = options.toolsDir.empty() ? exeDir / "tools" : options.toolsDir;

  Hub hub(exeDir, options.dataDir, toolsDir, app,
          RunFacts{.testHooks = options.testHooks,
                   .runKey = options.runKey,
                   .autostartCommand = autostartCommandLine(*exePath, options),
                   .runValue = runValueName(options, instanceName),
                   .portable = options.portable,
                   .writeLine = [](std::string_view line) { writeConsoleLine(line); }});
  notices = carriedStartNotices(notices, StartNotices{hub.repairNotice, hub.firstStart});
  LoopbackServer server(hub, handleApiRequest, handleDockRelayPost, handleToolChannelPost);

  const UINT openSettingsMessage = ::RegisterWindowMessageW(wide(std::u16string(kOpenSettingsMessageName)));
  const UINT taskbarCreatedMessage = ::RegisterWindowMessageW(wide(std::u16string(kTaskbarCreatedMessageName)));
  TrayIcon tray(hub, instance, instanceName, openSettingsMessage, taskbarCreatedMessage);
  attachTrayWindow(hub, tray.window(), tray.uiThreadWaker());

  const HWND trayWindow = static_cast<HWND>(tray.window());
  server.start([trayWindow] { ::PostMessageW(trayWindow, WM_APP_LISTENER_FAILED, 0, 0); });
  // On every way out from here, the listener stops before the tray window goes.
  struct StopServer {
    LoopbackServer& server;
    ~StopServer() { server.stop(); }
  } stopServer{server};

  // From here a second start finds the window.
  ::SetEvent(readyEvent.get());
  if (options.openSettings) ::PostMessageW(trayWindow, openSettingsMessage, 0, 0);
  tray.postStartNotices(notices.repairNotice, notices.firstStart);

  MSG message{};
  BOOL got = 0;
  bool loopFailed = false;
  while ((got = ::GetMessageW(&message, nullptr, 0, 0)) != 0) {
    if (got == -1) {
      loopFailed = true;
      break;
    }
    HWND settings = static_cast<HWND>(tray.settingsWindow());
    if (translateSettingsShortcut(settings, &message)) continue;
    if (settings != nullptr && ::IsDialogMessageW(settings, &message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  const WPARAM quitValue = got == 0 ? message.wParam : 1;

  server.stop();
  if (loopFailed || quitValue != 0) throw std::runtime_error(kListeningEnded);
  return kExitOk;
}

void reportStartError(const StartFlags& flags, std::u16string caption, const std::string& message) {
  switch (errorReportFor(flags)) {
    case ErrorReport::Console:
      writeConsoleLine(message, true);
      return;
    case ErrorReport::Nothing:
      return;
    case ErrorReport::MessageBox:
      break;
  }
  if (caption.empty()) {
    // The error came before app.json was read: try once more for the program's name.
    caption = std::u16string(kDefaultCaption);
    try {
      if (std::optional<std::filesystem::path> exe = platform::executablePath()) {
        caption = toWide(loadAppInfo(exe->parent_path()).name);
      }
    } catch (const std::exception&) {
      caption = std::u16string(kDefaultCaption);
    }
  }
  ::MessageBoxW(nullptr, wide(displayText(message)), wide(caption), MB_ICONERROR | MB_OK);
}

enum class Offer { NotMade, Declined, Failed, Accepted };

// The port of settings.json is taken: offers to start on a port that is free right now, and on
// yes saves it.
Offer offerFreePort(const StartFlags& flags, const std::u16string& caption, const PortInUseError& error) {
  if (error.freePort == 0 || errorReportFor(flags) != ErrorReport::MessageBox) return Offer::NotMade;
  const std::string question = portOfferText(error.port, error.settingsPath, error.freePort);
  const int answer = ::MessageBoxW(nullptr, wide(displayText(question)),
                                   wide(caption.empty() ? std::u16string(kDefaultCaption) : caption),
                                   MB_ICONWARNING | MB_YESNO | MB_DEFBUTTON1);
  if (answer != IDYES) return Offer::Declined;
  try {
    // The Hub saved the file before it opened the port, so it reads strictly.
    Settings settings = parseSettings(readTextFile(error.settingsPath, false).bytes);
    settings.port = error.freePort;
    saveSettings(error.settingsPath, settings);
  } catch (const std::exception& failure) {
    reportStartError(flags, caption, failure.what());
    return Offer::Failed;
  }
  return Offer::Accepted;
}

}  // namespace

int runDorivo(void* moduleInstance) {
  bool split = false;
  const std::vector<std::u16string> args = splitCommandLine(split);
  if (!split) return kExitFailed;

  const StartFlags flags = prescanArguments(args);
  if (flags.console) platform::attachParentConsole();
  // Everything of a failed start is released before a second try on another port; what the first
  // try repaired is told on the second.
  StartNotices notices;
  for (bool retried = false;; retried = true) {
    std::u16string errorCaption;
    try {
      return startAndRun(static_cast<HINSTANCE>(moduleInstance), args, errorCaption, notices);
    } catch (const PortInUseError& failure) {
      // One offer per start: a port taken again in the meantime ends with the plain error.
      const Offer offer = retried ? Offer::NotMade : offerFreePort(flags, errorCaption, failure);
      if (offer == Offer::Accepted) continue;
      if (offer == Offer::NotMade) reportStartError(flags, errorCaption, failure.what());
    } catch (const std::exception& failure) {
      reportStartError(flags, errorCaption, failure.what());
    }
    return kExitFailed;
  }
}

}  // namespace dorivo
