#include "app/startup.h"

namespace dorivo {

StartFlags prescanArguments(const std::vector<std::u16string>& args) {
  StartFlags flags;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == u"--console") flags.console = true;
    if (args[i] == u"--quit") flags.quit = true;
  }
  return flags;
}

ErrorReport errorReportFor(const StartFlags& flags) {
  if (flags.console) return ErrorReport::Console;
  if (flags.quit) return ErrorReport::Nothing;
  return ErrorReport::MessageBox;
}

Role roleFor(const Options& options, bool mutexExisted) {
  if (options.quit) return Role::Stopper;
  return mutexExisted ? Role::HandOver : Role::First;
}

bool handOverOpensSettings(const Options& options) {
  return options.openSettings || !options.background;
}

int stopperExitCode(StopOutcome outcome) {
  switch (outcome) {
    case StopOutcome::NothingRuns:
    case StopOutcome::Ended:
      return kExitOk;
    case StopOutcome::NoWindow:
    case StopOutcome::OpenFailed:
    case StopOutcome::StillRunning:
      return kExitFailed;
  }
  return kExitFailed;
}

StartNotices carriedStartNotices(const StartNotices& earlier, const StartNotices& now) {
  return StartNotices{now.repairNotice.empty() ? earlier.repairNotice : now.repairNotice,
                      earlier.firstStart || now.firstStart};
}

std::u16string instanceMutexName(std::u16string_view instanceName) {
  return u"Local\\" + std::u16string(instanceName);
}

std::u16string readyEventName(std::u16string_view instanceName) {
  return u"Local\\" + std::u16string(instanceName) + u"-ready";
}

}  // namespace dorivo
