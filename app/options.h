#pragma once
// The parsed command line: a plain value, built once at start-up and then only read.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorivo {

struct Options {
  std::filesystem::path dataDir;   // defaulted to APPDATA\Dorivo when not given
  std::filesystem::path toolsDir;  // empty: the tools folder beside the executable
  std::u16string runKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  bool openSettings = false;
  bool dataDirGiven = false;
  bool background = false;
  bool testHooks = false;
  bool quit = false;
  // A marker file (kPortableMarker) lies beside the executable: the data folder defaults to the
  // folder "data" beside it, and start with Windows uses a Run value of this copy's own.
  bool portable = false;
};

inline constexpr std::u16string_view kPortableMarker = u"portable.txt";
inline constexpr std::u16string_view kPortableDataFolder = u"data";

// What parseOptions needs from the machine, so that tests can stand in for it: the system's
// absolute, lexically normal spelling of a path, and the value of APPDATA (nullopt when it can't
// be read).
struct OptionsEnvironment {
  std::function<std::u16string(std::u16string_view)> fullPath;
  std::function<std::optional<std::u16string>()> appData;
  // The executable's folder when the portable marker lies in it; none otherwise (or when empty).
  std::function<std::optional<std::u16string>()> portableFolder;
};
OptionsEnvironment machineOptionsEnvironment();

// Reads the argument vector (element 0, the program, is skipped) into Options with dataDir
// defaulted. Throws runtime_error with the usage, --run-key or APPDATA message.
Options parseOptions(const std::vector<std::u16string>& args, const OptionsEnvironment& environment);
Options parseOptions(const std::vector<std::u16string>& args);

// The command that starts the program with Windows: `"exe" --background`, plus --data-dir and
// --tools-dir when those were given.
std::u16string autostartCommandLine(const std::filesystem::path& exePath, const Options& options);

// The name of the Run value: "Dorivo" for an installed copy; for a portable one its instance name
// ("Dorivo-" and 16 hexadecimal digits of its data folder), so that copies in different folders
// and an installed copy each keep their own.
std::u16string runValueName(const Options& options, std::u16string_view instanceName);

}  // namespace dorivo
