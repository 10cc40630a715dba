#pragma once
// The start-up decisions that do not need Windows: what the command line asks for before it is
// parsed, the role of this process, how an error is reported, the exit codes and the fixed texts.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"

namespace dorivo {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;

// How long a second start waits for the first one to finish starting, and how long --quit waits
// for the running instance to end.
inline constexpr std::uint32_t kReadyWaitMs = 3000;
inline constexpr std::uint32_t kQuitWaitMs = 10000;

inline constexpr std::u16string_view kOpenSettingsMessageName = u"Dorivo-OpenSettings";
inline constexpr std::u16string_view kTaskbarCreatedMessageName = u"TaskbarCreated";
inline constexpr std::u16string_view kDefaultCaption = u"Dorivo";

inline constexpr const char* kReadyEventFailed = "起動の知らせを用意できません";
inline constexpr const char* kMutexFailed = "起動の確かめができません";
inline constexpr const char* kListeningEnded = "待ち受けを続けられませんでした";

// Read from the raw arguments before parsing, so that a usage error can still be reported the
// way the user asked for.
struct StartFlags {
  bool console = false;  // "--console" among the arguments after the program
  bool quit = false;     // "--quit" likewise
};
StartFlags prescanArguments(const std::vector<std::u16string>& args);

enum class ErrorReport { Console, Nothing, MessageBox };
// --console prints the message on the error stream; otherwise --quit stays silent; otherwise a
// message box.
ErrorReport errorReportFor(const StartFlags& flags);

enum class Role { Stopper, HandOver, First };
// --quit stops whatever runs; a start that finds the mutex already there hands over.
Role roleFor(const Options& options, bool mutexExisted);

// Whether a hand-over asks the running instance to open its settings window.
bool handOverOpensSettings(const Options& options);

// What --quit found, and its exit code.
enum class StopOutcome { NothingRuns, Ended, NoWindow, OpenFailed, StillRunning };
int stopperExitCode(StopOutcome outcome);

// The named objects of one instance: "Local\" + name and "Local\" + name + "-ready".
std::u16string instanceMutexName(std::u16string_view instanceName);
std::u16string readyEventName(std::u16string_view instanceName);

// What start-up tells the user once the tray is up: the repair of a damaged settings.json (empty
// when there was none) and whether there was no settings.json at all.
struct StartNotices {
  std::string repairNotice;
  bool firstStart = false;
  bool operator==(const StartNotices&) const = default;
};
// A start tried again on the free port the user accepted reads the settings.json its first try
// saved, and finds it whole: what the first try found is still to be told. Gives the notices of
// the try `now` with those of the earlier tries of the same start.
StartNotices carriedStartNotices(const StartNotices& earlier, const StartNotices& now);

// Windows build only: the whole program, from the process command line to the end of shutdown,
// with the module instance (HINSTANCE) of the executable. Gives the exit code.
int runDorivo(void* moduleInstance);

}  // namespace dorivo
