#include "app/options.h"

#include <stdexcept>

#include "app/instance_name.h"
#include "config/autostart.h"
#include "platform/system.h"

namespace dorivo {
namespace {

constexpr const char* kUsage =
    "使い方: Dorivo.exe [--data-dir 道] [--tools-dir 道] [--console] [--no-browser] "
    "[--open-settings] [--background] [--run-key 道] [--test-hooks] [--quit]";
constexpr const char* kRunKeyNotRelative = "--run-key は HKCU の下の道を指定してください";
constexpr const char* kNoAppData = "APPDATA の場所が分かりません";

// The value after an option at args[index]; the scan then goes on after it.
const std::u16string& optionValue(const std::vector<std::u16string>& args, std::size_t& index) {
  if (index + 1 >= args.size()) throw std::runtime_error(kUsage);
  const std::u16string& value = args[++index];
  if (value.empty() || value.starts_with(u"--")) throw std::runtime_error(kUsage);
  return value;
}

}  // namespace

OptionsEnvironment machineOptionsEnvironment() {
  return OptionsEnvironment{
      .fullPath = [](std::u16string_view path) { return machineFullPath(path); },
      .appData = [] { return platform::environmentVariable(u"APPDATA"); },
      .portableFolder = []() -> std::optional<std::u16string> {
        const std::optional<std::filesystem::path> exe = platform::executablePath();
        if (!exe) return std::nullopt;
        std::error_code error;
        if (!std::filesystem::is_regular_file(exe->parent_path() / kPortableMarker, error)) return std::nullopt;
        return exe->parent_path().u16string();
      },
  };
}

Options parseOptions(const std::vector<std::u16string>& args, const OptionsEnvironment& environment) {
  Options options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    if (arg == u"--no-browser") {
      // Accepted for older shortcuts; the program never opens a browser.
    } else if (arg == u"--open-settings") {
      options.openSettings = true;
    } else if (arg == u"--background") {
      options.background = true;
    } else if (arg == u"--test-hooks") {
      options.testHooks = true;
    } else if (arg == u"--quit") {
      options.quit = true;
    } else if (arg == u"--console") {
      // Acted on before parsing, so that even a usage error reaches the console.
    } else if (arg == u"--data-dir") {
      options.dataDir = std::filesystem::path(environment.fullPath(optionValue(args, i)));
      options.dataDirGiven = true;
    } else if (arg == u"--tools-dir") {
      options.toolsDir = std::filesystem::path(environment.fullPath(optionValue(args, i)));
    } else if (arg == u"--run-key") {
      const std::u16string& value = optionValue(args, i);
      // A leading backslash would make the key absolute, outside HKEY_CURRENT_USER's tree.
      if (value.front() == u'\\') throw std::runtime_error(kRunKeyNotRelative);
      options.runKey = value;
    } else {
      throw std::runtime_error(kUsage);
    }
  }

  const std::optional<std::u16string> portableFolder =
      environment.portableFolder ? environment.portableFolder() : std::nullopt;
  options.portable = portableFolder && !portableFolder->empty();
  if (options.dataDir.empty() && options.portable) {
    // Not dataDirGiven: start with Windows finds the marker again and needs no --data-dir.
    options.dataDir = std::filesystem::path(*portableFolder) / kPortableDataFolder;
  }
  if (options.dataDir.empty()) {
    std::optional<std::u16string> appData = environment.appData();
    if (!appData || appData->empty()) throw std::runtime_error(kNoAppData);
    options.dataDir = std::filesystem::path(*appData) / u"Dorivo";
  }
  return options;
}

Options parseOptions(const std::vector<std::u16string>& args) {
  return parseOptions(args, machineOptionsEnvironment());
}

std::u16string autostartCommandLine(const std::filesystem::path& exePath, const Options& options) {
  std::u16string command = quoteArgument(exePath.u16string()) + u" --background";
  if (options.dataDirGiven) {
    command += u" --data-dir ";
    command += quoteArgument(options.dataDir.u16string());
  }
  if (!options.toolsDir.empty()) {
    command += u" --tools-dir ";
    command += quoteArgument(options.toolsDir.u16string());
  }
  return command;
}

std::u16string runValueName(const Options& options, std::u16string_view instanceName) {
  return options.portable ? std::u16string(instanceName) : std::u16string(u"Dorivo");
}

}  // namespace dorivo
