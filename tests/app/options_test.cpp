#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/instance_name.h"
#include "app/options.h"
#include "text/text.h"

namespace dorivo {
namespace {

const char* const kUsage =
    "使い方: Dorivo.exe [--data-dir 道] [--tools-dir 道] [--console] [--no-browser] "
    "[--open-settings] [--background] [--run-key 道] [--test-hooks] [--quit]";

// A machine whose current directory is C:\work and whose APPDATA is given by the test.
OptionsEnvironment standIn(std::optional<std::u16string> appData = u"C:\\Users\\u\\AppData\\Roaming") {
  return OptionsEnvironment{
      .fullPath = [](std::u16string_view path) { return windowsFullPath(path, u"C:\\work"); },
      .appData = [appData] { return appData; },
      .portableFolder = [] { return std::optional<std::u16string>(); },  // no marker beside it
  };
}

std::vector<std::u16string> argv(std::initializer_list<std::u16string> rest) {
  std::vector<std::u16string> args{u"C:\\Program Files\\Dorivo\\Dorivo.exe"};
  args.insert(args.end(), rest);
  return args;
}

std::string messageOf(const std::vector<std::u16string>& args, const OptionsEnvironment& env) {
  try {
    parseOptions(args, env);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(ParseOptions, NoArgumentsGivesTheDefaults) {
  Options options = parseOptions(argv({}), standIn());
  EXPECT_EQ(options.dataDir, std::filesystem::path(u"C:\\Users\\u\\AppData\\Roaming") / u"Dorivo");
  EXPECT_FALSE(options.dataDirGiven);
  EXPECT_TRUE(options.toolsDir.empty());
  EXPECT_EQ(options.runKey, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run");
  EXPECT_FALSE(options.openSettings);
  EXPECT_FALSE(options.background);
  EXPECT_FALSE(options.testHooks);
  EXPECT_FALSE(options.quit);
}

TEST(ParseOptions, APortableCopyKeepsItsDataAndRunValueBesideItself) {
  using std::filesystem::path;
  OptionsEnvironment portable = standIn();
  portable.portableFolder = [] { return std::optional<std::u16string>(u"D:\\Tools\\Dorivo"); };
  struct Row {
    const char* name;
    std::vector<std::u16string> args;
    bool markerThere;
    path dataDir;
    bool dataDirGiven;
  };
  const Row rows[] = {
      {"installed", argv({}), false, path(u"C:\\Users\\u\\AppData\\Roaming") / u"Dorivo", false},
      {"portable", argv({}), true, path(u"D:\\Tools\\Dorivo") / u"data", false},
      {"portable, folder given", argv({u"--data-dir", u"E:\\mine"}), true, path(u"E:\\mine"), true},
      {"installed, folder given", argv({u"--data-dir", u"E:\\mine"}), false, path(u"E:\\mine"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Options options = parseOptions(row.args, row.markerThere ? portable : standIn());
    EXPECT_EQ(options.dataDir, row.dataDir);
    EXPECT_EQ(options.dataDirGiven, row.dataDirGiven);
    EXPECT_EQ(options.portable, row.markerThere);
    const std::u16string instance = instanceNameFor(options.dataDir);
    // Its own Run value: an installed copy and the portable one never see each other's.
    EXPECT_EQ(runValueName(options, instance), row.markerThere ? instance : u"Dorivo");
  }
  // The portable copy starts with Windows as itself: the marker brings its data folder back.
  const Options options = parseOptions(argv({}), portable);
  EXPECT_EQ(autostartCommandLine(u"D:\\Tools\\Dorivo\\Dorivo.exe", options),
            u"\"D:\\Tools\\Dorivo\\Dorivo.exe\" --background");
  // A portable copy does not need APPDATA at all.
  OptionsEnvironment noAppData = standIn(std::nullopt);
  noAppData.portableFolder = portable.portableFolder;
  EXPECT_EQ(parseOptions(argv({}), noAppData).dataDir, path(u"D:\\Tools\\Dorivo") / u"data");
}

TEST(ParseOptions, FlagsSetTheirFieldsAndAcceptedOnesChangeNothing) {
  Options options = parseOptions(
      argv({u"--no-browser", u"--console", u"--open-settings", u"--background", u"--test-hooks", u"--quit"}),
      standIn());
  EXPECT_TRUE(options.openSettings);
  EXPECT_TRUE(options.background);
  EXPECT_TRUE(options.testHooks);
  EXPECT_TRUE(options.quit);

  Options plain = parseOptions(argv({u"--no-browser"}), standIn());
  EXPECT_FALSE(plain.openSettings || plain.background || plain.testHooks || plain.quit);
  EXPECT_EQ(plain.dataDir, std::filesystem::path(u"C:\\Users\\u\\AppData\\Roaming") / u"Dorivo");
}

TEST(ParseOptions, FolderValuesAreMadeAbsoluteAndNormal) {
  struct Row {
    std::vector<std::u16string> args;
    std::u16string dataDir;
    std::u16string toolsDir;
  };
  const Row rows[] = {
      {argv({u"--data-dir", u"rel\\..\\d"}), u"C:\\work\\d", u""},
      {argv({u"--data-dir", u"D:/x//y/./z"}), u"D:\\x\\y\\z", u""},
      {argv({u"--data-dir", u"\\top"}), u"C:\\top", u""},
      {argv({u"--data-dir", u"C:\\a\\..\\..\\b\\"}), u"C:\\b\\", u""},
      {argv({u"--tools-dir", u"t"}), u"", u"C:\\work\\t"},
      {argv({u"--data-dir", u"first", u"--data-dir", u"second"}), u"C:\\work\\second", u""},
      {argv({u"--tools-dir", u"..\\shared\\tools", u"--data-dir", u"."}), u"C:\\work", u"C:\\shared\\tools"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(toUtf8(row.args.back()));
    Options options = parseOptions(row.args, standIn());
    if (!row.dataDir.empty()) {
      EXPECT_EQ(options.dataDir.u16string(), row.dataDir);
      EXPECT_TRUE(options.dataDirGiven);
    } else {
      EXPECT_FALSE(options.dataDirGiven);
    }
    EXPECT_EQ(options.toolsDir.u16string(), row.toolsDir);
  }
}

TEST(ParseOptions, DataDirGivenNeedsNoAppData) {
  Options options = parseOptions(argv({u"--data-dir", u"d"}), standIn(std::nullopt));
  EXPECT_EQ(options.dataDir.u16string(), u"C:\\work\\d");
}

TEST(ParseOptions, RunKeyIsStoredAsTyped) {
  Options options = parseOptions(argv({u"--run-key", u"Software\\X"}), standIn());
  EXPECT_EQ(options.runKey, u"Software\\X");
  options = parseOptions(argv({u"--run-key", u"Software\\X", u"--run-key", u"Software/Y/./"}), standIn());
  EXPECT_EQ(options.runKey, u"Software/Y/./");
}

TEST(ParseOptions, BadCommandLinesGiveTheirMessages) {
  struct Row {
    std::vector<std::u16string> args;
    std::string message;
  };
  const Row rows[] = {
      {argv({u"--data-dir"}), kUsage},
      {argv({u"--data-dir", u""}), kUsage},
      {argv({u"--data-dir", u"--quit"}), kUsage},
      {argv({u"--tools-dir"}), kUsage},
      {argv({u"--tools-dir", u"--x"}), kUsage},
      {argv({u"--run-key"}), kUsage},
      {argv({u"--run-key", u""}), kUsage},
      {argv({u"--run-key", u"--background"}), kUsage},
      {argv({u"--data-dir=C:\\d"}), kUsage},
      {argv({u"--Quit"}), kUsage},
      {argv({u"--help"}), kUsage},
      {argv({u"-quit"}), kUsage},
      {argv({u"stray"}), kUsage},
      {argv({u""}), kUsage},
      {argv({u"--quit", u"stray"}), kUsage},
      {argv({u"--run-key", u"\\Software\\X"}), "--run-key は HKCU の下の道を指定してください"},
      {argv({u"--run-key", u"\\"}), "--run-key は HKCU の下の道を指定してください"},
  };
  for (const Row& row : rows) {
    std::string shown;
    for (const auto& arg : row.args) shown += " [" + toUtf8(arg) + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(messageOf(row.args, standIn()), row.message);
  }
}

TEST(ParseOptions, MissingOrEmptyAppDataIsAnError) {
  EXPECT_EQ(messageOf(argv({}), standIn(std::nullopt)), "APPDATA の場所が分かりません");
  EXPECT_EQ(messageOf(argv({u"--quit"}), standIn(u"")), "APPDATA の場所が分かりません");
}

TEST(ParseOptions, UsageErrorComesBeforeAppData) {
  EXPECT_EQ(messageOf(argv({u"--bogus"}), standIn(std::nullopt)), kUsage);
}

TEST(AutostartCommandLine, RepeatsOnlyTheFoldersGiven) {
  const std::filesystem::path exe(u"C:\\Apps\\x.exe");
  Options options;
  options.dataDir = u"C:\\Users\\u\\AppData\\Roaming\\Dorivo";  // the default: not repeated
  options.runKey = u"Software\\Test";
  options.testHooks = true;
  EXPECT_EQ(autostartCommandLine(exe, options), u"\"C:\\Apps\\x.exe\" --background");

  options.dataDir = u"D:\\data\\";
  options.dataDirGiven = true;
  EXPECT_EQ(autostartCommandLine(exe, options),
            u"\"C:\\Apps\\x.exe\" --background --data-dir \"D:\\data\\\\\"");

  options.toolsDir = u"E:\\my tools";
  EXPECT_EQ(autostartCommandLine(exe, options),
            u"\"C:\\Apps\\x.exe\" --background --data-dir \"D:\\data\\\\\" --tools-dir "
            u"\"E:\\my tools\"");
}

}  // namespace
}  // namespace dorivo
