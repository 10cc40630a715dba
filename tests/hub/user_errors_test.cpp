#include "config/user_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "config/config_test_support.h"
#include "config/settings.h"
#include "config/tools.h"
#include "hub/hub.h"
#include "platform/files.h"
#include "text/text.h"

namespace dorivo {
namespace {

using test::errorOf;
using test::ProgramFolders;
using test::writeFile;

// What a user sees when a file or folder fails them at start or on a change: the failure, the
// file or folder itself, and what to do, all in Japanese. Each row makes the failure for real.
TEST(UserErrors, NameTheFileOrFolderAndSayWhatToDo) {
  struct Case {
    const char* name;
    // Makes the failure happen and gives its message and the path it must name.
    std::function<std::pair<std::string, std::filesystem::path>(ProgramFolders&)> provoke;
  };
  const auto start = [](ProgramFolders& folders, const std::filesystem::path& dataDir) {
    return errorOf([&] { Hub hub(folders.exeDir, dataDir, folders.toolsDir, test::testAppInfo()); });
  };
  const Case cases[] = {
      {"data folder where a file stands",
       [&](ProgramFolders& folders) {
         writeFile(folders.temp / "a-file", "x");
         const auto data = folders.temp / "a-file" / "Dorivo";
         return std::pair{start(folders, data), data};
       }},
      {"no folder to save into",
       [](ProgramFolders& folders) {
         const auto file = folders.temp / "gone" / "settings.json";
         return std::pair{errorOf([&] { saveSettings(file, Settings{}); }), folders.temp / "gone"};
       }},
      {"settings.json not written",
       [](ProgramFolders& folders) {
         platform::FileFaults::failNextWrite();
         std::filesystem::create_directories(folders.dataDir);
         const auto file = folders.settingsPath();
         auto message = errorOf([&] { saveSettings(file, Settings{}); });
         platform::FileFaults::clear();
         return std::pair{message, file};
       }},
      {"settings.json not replaced",
       [&](ProgramFolders& folders) {
         platform::FileFaults::failNextReplace();
         auto message = start(folders, folders.dataDir);  // the first start saves
         platform::FileFaults::clear();
         return std::pair{message, folders.settingsPath()};
       }},
      {"damaged settings.json can't be moved aside",
       [](ProgramFolders& folders) {
         const auto file = folders.temp / "missing" / "settings.json";
         return std::pair{errorOf([&] { backupBrokenSettings(file); }), file};
       }},
      {"tools folder unreadable",
       [&](ProgramFolders& folders) {
         std::filesystem::remove_all(folders.toolsDir);
         writeFile(folders.toolsDir, "not a folder");
         return std::pair{start(folders, folders.dataDir), folders.toolsDir};
       }},
      {"pair folder missing",
       [&](ProgramFolders& folders) {
         std::filesystem::remove_all(folders.exeDir / "pair");
         return std::pair{start(folders, folders.dataDir), folders.exeDir / "pair"};
       }},
      {"app.json missing",
       [](ProgramFolders& folders) {
         return std::pair{errorOf([&] { loadAppInfo(folders.exeDir); }), folders.exeDir / "app.json"};
       }},
      {"app.json broken",
       [](ProgramFolders& folders) {
         writeFile(folders.exeDir / "app.json", R"({"name": "Dorivo",)");
         return std::pair{errorOf([&] { loadAppInfo(folders.exeDir); }), folders.exeDir / "app.json"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolders folders;
    const auto [message, path] = c.provoke(folders);
    SCOPED_TRACE(message);
    // The file or folder, as the user's file manager shows it, on a line of its own.
    const std::string shown = toUtf8(std::filesystem::path(path).make_preferred().u16string());
    EXPECT_NE(message.find("\n" + shown + "\n"), std::string::npos);
    // What to do, said last.
    EXPECT_TRUE(message.ends_with("ください。"));
    // Nothing of the library's English ("filesystem error: ...", "No such file") is left.
    std::string withoutPath = message;
    withoutPath.erase(withoutPath.find(shown), shown.size());
    for (const char* english : {"error", "Error", "file", "directory", "No such", "create_"}) {
      EXPECT_EQ(withoutPath.find(english), std::string::npos) << english;
    }
  }
}

}  // namespace
}  // namespace dorivo
