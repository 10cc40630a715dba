#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/temp_folder.h"

namespace dorivo::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void TearDown() override { FileFaults::clear(); }

  void writeFile(const fs::path& path, std::string_view text) {
    SystemError error;
    File file = File::createNew(path, error);
    ASSERT_TRUE(file.isOpen()) << "code " << error.code;
    ASSERT_TRUE(file.writeAll(text.data(), text.size()));
  }

  std::string readFile(const fs::path& path) {
    SystemError error;
    File file = File::openRead(path, error);
    EXPECT_TRUE(file.isOpen()) << "code " << error.code;
    std::string text;
    char chunk[7];  // small on purpose: the content spans several reads
    while (true) {
      std::optional<std::size_t> got = file.read(chunk, sizeof(chunk));
      if (!got) {
        ADD_FAILURE() << "read failed";
        break;
      }
      if (*got == 0) break;
      text.append(chunk, *got);
    }
    return text;
  }

  test::TempFolder folder;
};

TEST_F(FilesTest, CreateNewRefusesAnExistingName) {
  SystemError error;
  File first = File::createNew(folder / "a.tmp", error);
  ASSERT_TRUE(first.isOpen());
  EXPECT_FALSE(error);

  File second = File::createNew(folder / "a.tmp", error);
  EXPECT_FALSE(second.isOpen());
  EXPECT_EQ(error.kind, SysError::AlreadyExists);
}

TEST_F(FilesTest, WriteFlushAndReplaceSwapInTheNewContent) {
  const fs::path target = folder / "settings.json";
  const fs::path temporary = folder / "settings.tmp-1-2";
  writeFile(target, "old");

  const std::string content = "{\n  \"version\": 1\n}\n";
  {
    SystemError error;
    File file = File::createNew(temporary, error);
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(file.writeAll(content.data(), content.size()));
    ASSERT_TRUE(file.flush());
  }
  SystemError replaced = replaceFile(temporary, target);
  ASSERT_FALSE(replaced) << "code " << replaced.code;

  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_EQ(readFile(target), content);
  SystemError error;
  File reopened = File::openRead(target, error);
  EXPECT_EQ(reopened.size(), content.size());
}

TEST_F(FilesTest, RenameNoReplaceKeepsAnExistingTarget) {
  writeFile(folder / "settings.json", "broken");
  writeFile(folder / "backup.json", "earlier backup");

  SystemError taken = renameNoReplace(folder / "settings.json", folder / "backup.json");
  EXPECT_EQ(taken.kind, SysError::AlreadyExists) << "code " << taken.code;
  EXPECT_EQ(readFile(folder / "settings.json"), "broken");
  EXPECT_EQ(readFile(folder / "backup.json"), "earlier backup");

  SystemError free = renameNoReplace(folder / "settings.json", folder / "backup-1.json");
  ASSERT_FALSE(free) << "code " << free.code;
  EXPECT_FALSE(fs::exists(folder / "settings.json"));
  EXPECT_EQ(readFile(folder / "backup-1.json"), "broken");
}

// A missing file and a missing folder on the way are different answers: a missing settings
// file is normal, a missing folder is not.
TEST_F(FilesTest, MissingFileAndMissingFolderAreToldApart) {
  writeFile(folder / "present.txt", "x");
  auto openError = [](File (*open)(const fs::path&, SystemError&)) {
    return [open](const fs::path& path) {
      SystemError error;
      File file = open(path, error);
      EXPECT_FALSE(file.isOpen());
      return error;
    };
  };
  struct Case {
    const char* what;
    std::function<SystemError(const fs::path&)> call;
    fs::path path;
    SysError expected;
  };
  const Case cases[] = {
      {"openRead, file missing", openError(&File::openRead), "missing.txt", SysError::FileNotFound},
      {"openRead, folder missing", openError(&File::openRead), "no/missing.txt",
       SysError::PathNotFound},
      {"openRead through a file", openError(&File::openRead), "present.txt/x",
       SysError::PathNotFound},
      {"openAttributes, file missing", openError(&File::openAttributes), "missing",
       SysError::FileNotFound},
      {"openAttributes, folder missing", openError(&File::openAttributes), "no/missing",
       SysError::PathNotFound},
      {"createNew, folder missing", openError(&File::createNew), "no/new.txt",
       SysError::PathNotFound},
      {"removeFile, file missing", removeFile, "missing.txt", SysError::FileNotFound},
      {"removeFile, folder missing", removeFile, "no/missing.txt", SysError::PathNotFound},
      {"renameNoReplace, source missing",
       [&](const fs::path& path) { return renameNoReplace(path, folder / "b.txt"); },
       "missing.txt", SysError::FileNotFound},
      {"replaceFile, target folder missing",
       [&](const fs::path& path) { return replaceFile(folder / "present.txt", path); },
       "no/b.txt", SysError::PathNotFound},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    SystemError error = row.call(folder / row.path);
    EXPECT_EQ(error.kind, row.expected) << "code " << error.code;
  }
  EXPECT_TRUE(fs::exists(folder / "present.txt"));
}

TEST_F(FilesTest, EachFaultFailsOnlyTheNextCall) {
  SystemError error;
  File file = File::createNew(folder / "a.tmp", error);
  ASSERT_TRUE(file.isOpen());

  FileFaults::failNextWrite();
  EXPECT_FALSE(file.writeAll("abc", 3));
  EXPECT_TRUE(file.writeAll("abc", 3));

  FileFaults::failNextFlush();
  EXPECT_FALSE(file.flush());
  EXPECT_TRUE(file.flush());
  file.close();

  writeFile(folder / "settings.json", "old");
  FileFaults::failNextReplace();
  EXPECT_TRUE(replaceFile(folder / "a.tmp", folder / "settings.json"));
  EXPECT_EQ(readFile(folder / "settings.json"), "old");
  EXPECT_EQ(readFile(folder / "a.tmp"), "abc");
  EXPECT_FALSE(replaceFile(folder / "a.tmp", folder / "settings.json"));
  EXPECT_EQ(readFile(folder / "settings.json"), "abc");
}

TEST_F(FilesTest, OpenAttributesOpensFoldersAndFiles) {
  writeFile(folder / "five.txt", "12345");
  fs::create_directory(folder / "sub");

  SystemError error;
  File sub = File::openAttributes(folder / "sub", error);
  ASSERT_TRUE(sub.isOpen()) << "code " << error.code;
  EXPECT_EQ(sub.isDirectory(), true);

  File five = File::openAttributes(folder / "five.txt", error);
  ASSERT_TRUE(five.isOpen()) << "code " << error.code;
  EXPECT_EQ(five.isDirectory(), false);
  EXPECT_EQ(five.size(), 5u);
}

TEST_F(FilesTest, OpenReadRefusesAFolder) {
  fs::create_directory(folder / "sub");
  SystemError error;
  File file = File::openRead(folder / "sub", error);
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(error.kind, SysError::AccessDenied) << "code " << error.code;
}

TEST_F(FilesTest, FinalPathNamesTheFolderItself) {
  fs::create_directory(folder / "real");
  SystemError error;
  File real = File::openAttributes(folder / "real", error);
  ASSERT_TRUE(real.isOpen());
  std::optional<fs::path> realPath = real.finalPath();
  ASSERT_TRUE(realPath);
  EXPECT_EQ(realPath->filename(), "real");
#ifdef _WIN32
  EXPECT_EQ(realPath->native().rfind(LR"(\\?\)", 0), 0u) << realPath->string();
#endif

  // Reached through "a/../real" the answer is the same normal path.
  fs::create_directory(folder / "a");
  File roundabout = File::openAttributes(folder / "a" / ".." / "real", error);
  ASSERT_TRUE(roundabout.isOpen());
  EXPECT_EQ(roundabout.finalPath(), realPath);
}

TEST_F(FilesTest, FinalPathFollowsASymbolicLink) {
  fs::create_directory(folder / "real");
  std::error_code linkError;
  fs::create_directory_symlink(folder / "real", folder / "link", linkError);
  if (linkError) GTEST_SKIP() << "this system can't make a folder link: " << linkError.message();

  SystemError error;
  File real = File::openAttributes(folder / "real", error);
  File link = File::openAttributes(folder / "link", error);
  ASSERT_TRUE(real.isOpen());
  ASSERT_TRUE(link.isOpen()) << "code " << error.code;
  EXPECT_EQ(link.isDirectory(), true);
  std::optional<fs::path> viaLink = link.finalPath();
  ASSERT_TRUE(viaLink);
  EXPECT_EQ(viaLink, real.finalPath());
  EXPECT_EQ(viaLink->filename(), "real");
}

TEST_F(FilesTest, OpenReadTellsKindAndSizeAsTheHandleDoes) {
  const std::string text(70000, 'x');
  writeFile(folder / "sized.bin", text);
  writeFile(folder / "empty.bin", "");
  for (const char* name : {"sized.bin", "empty.bin"}) {
    SCOPED_TRACE(name);
    SystemError error;
    FileInfo info{true, 12345};
    File file = File::openRead(folder / name, error, info);
    ASSERT_TRUE(file.isOpen()) << "code " << error.code;
    EXPECT_FALSE(info.directory);
    EXPECT_EQ(info.size, file.size());
    const std::optional<FileInfo> asked = file.info();
    ASSERT_TRUE(asked);
    EXPECT_FALSE(asked->directory);
    EXPECT_EQ(asked->size, info.size);
  }
  SystemError error;
  FileInfo untouched{true, 7};
  EXPECT_FALSE(File::openRead(folder / "missing.bin", error, untouched).isOpen());
  EXPECT_EQ(untouched.size, 7u);  // a failed open leaves it alone
}

// The final path that comes with the open is the one the handle gives, however the name is
// written and whatever links lie on the way; a name that opens nothing fails as openRead does.
TEST_F(FilesTest, OpenReadFinalGivesTheHandlesFinalPath) {
  SystemError error;
  const std::optional<fs::path> base = File::openAttributes(folder.path(), error).finalPath();
  ASSERT_TRUE(base);
  fs::create_directory(*base / "real");
  writeFile(*base / "real" / "page.html", "<p>");
  const fs::path page = *base / "real" / "page.html";
  std::error_code linkError;
  fs::create_directory_symlink(*base / "real", *base / "folder-link", linkError);
  if (!linkError) fs::create_symlink(page, *base / "file-link", linkError);

  // Windows takes "." and ".." only in names without the \\?\ prefix that final paths carry.
  std::vector<fs::path> names = {page, folder / "real" / "." / "page.html",
                                 folder / "real" / ".." / "real" / "page.html"};
#ifndef _WIN32
  names.push_back(fs::path(base->native() + "//real/page.html"));
#endif
  if (!linkError) {
    names.push_back(*base / "folder-link" / "page.html");
    names.push_back(*base / "file-link");
  }
  for (const fs::path& name : names) {
    SCOPED_TRACE(name.string());
    FileInfo info;
    fs::path finalPath;
    File file = File::openReadFinal(name, error, info, finalPath);
    ASSERT_TRUE(file.isOpen()) << "code " << error.code;
    EXPECT_EQ(finalPath, File::openRead(name, error).finalPath());
    EXPECT_EQ(finalPath, page);
    EXPECT_EQ(info.size, 3u);
  }

  for (const fs::path& name : {*base / "real" / "missing.html", *base / "missing" / "page.html", *base / "real"}) {
    SCOPED_TRACE(name.string());
    SystemError usual;
    EXPECT_FALSE(File::openRead(name, usual).isOpen());
    FileInfo info;
    fs::path finalPath;
    EXPECT_FALSE(File::openReadFinal(name, error, info, finalPath).isOpen());
    EXPECT_EQ(error.kind, usual.kind) << "code " << error.code;
    EXPECT_TRUE(finalPath.empty());
  }
}

}  // namespace
}  // namespace dorivo::platform
