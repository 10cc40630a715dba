// Final paths of open files as only POSIX can make them: removed while open, or named so that
// the kernel's own mark for a removed file appears in a living name.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/temp_folder.h"

namespace dorivo::platform {
namespace {

namespace fs = std::filesystem;

TEST(FilesPosixTest, FinalPathOfAnOpenFileKnowsWhetherItStillHasAName) {
  struct Row {
    const char* name;
    bool removed;
  };
  const Row rows[] = {
      {"page.html", false},
      {"page.html", true},
      {"page.html (deleted)", false},  // a real name that only looks like the kernel's mark
      {"page.html (deleted)", true},
  };
  test::TempFolder folder;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + (row.removed ? ", removed" : ""));
    const fs::path path = folder / row.name;
    SystemError error;
    {
      File created = File::createNew(path, error);
      ASSERT_TRUE(created.isOpen()) << "code " << error.code;
    }
    File file = File::openRead(path, error);
    ASSERT_TRUE(file.isOpen()) << "code " << error.code;
    File folderHandle = File::openAttributes(folder.path(), error);
    const std::optional<fs::path> folderPath = folderHandle.finalPath();
    ASSERT_TRUE(folderPath);
    if (row.removed) {
      ASSERT_EQ(::unlink(path.c_str()), 0);
    }

    const std::optional<fs::path> finalPath = file.finalPath();
    if (row.removed) {
      EXPECT_FALSE(finalPath) << finalPath->native();
    } else {
      ASSERT_TRUE(finalPath);
      EXPECT_EQ(*finalPath, *folderPath / row.name);
    }
    if (!row.removed) fs::remove(path);
  }
}

}  // namespace
}  // namespace dorivo::platform
