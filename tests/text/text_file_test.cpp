/*
 * Tests readTextFile against real files in a fresh temporary folder: whole reads of many sizes,
 * the one-mebibyte limit, removal of a leading byte order mark, missing files and folders, a
 * non-ASCII name, and a folder in a file's place. The fixture makes a randomly named folder before
 * each test and removes it after. Its helpers write a file there, turn a failed read into its
 * message, and tell a FileAccessError from any other runtime_error. Messages are compared as exact
 * strings, so a change of wording in readTextFile fails these tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "text/text.h"

namespace dorivo {
namespace {

namespace fs = std::filesystem;

// 1048576 bytes; the limit tests read exactly this many and one byte more.
constexpr std::size_t kMiB = 1024 * 1024;

class ReadTextFile : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // The random number in the name makes it unlikely that test processes running at once share a
    // folder.
    dir_ = fs::temp_directory_path() / ("dorivo-text-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path write(const std::string& name, const std::string& bytes) {
    // Built from a u8string so the name is taken as UTF-8, not in the narrow native encoding,
    // which NonAsciiPath relies on.
    const fs::path path = dir_ / std::u8string(name.begin(), name.end());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // EXPECT rather than ASSERT, since ASSERT can only be used in a function returning void.
    EXPECT_TRUE(out.good());
    return path;
  }

  // Returns the message of any runtime_error, or "no failure" when the read succeeds; other
  // exception types pass through to the test.
  static std::string failure(const fs::path& path, bool missingAllowed) {
    try {
      readTextFile(path, missingAllowed);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no failure";
  }

  // Whether the failure says the file could not be opened or read (worth another try), as
  // opposed to a file that was read and is unfit.
  static bool failedToReach(const fs::path& path) {
    try {
      readTextFile(path, true);
    } catch (const FileAccessError&) {
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
    // Reached only when the read succeeded, which no caller's case expects.
    ADD_FAILURE() << "no failure";
    return false;
  }

  fs::path dir_;
};

TEST_F(ReadTextFile, ReadsWholeFilesAcrossChunkBoundaries) {
  // Sizes just below, at and above a multiple of 4096, three whole multiples, a larger size that
  // is no multiple, and the empty file.
  for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 3u * 4096u, 100000u}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // Cycling letters make a lost, repeated or misplaced run of bytes change the content, which a
    // file of one repeated byte would hide.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const TextFile file = readTextFile(write("f.json", bytes), false);
    EXPECT_TRUE(file.exists);
    EXPECT_EQ(file.bytes, bytes);
  }
}

TEST_F(ReadTextFile, OneMebibyteIsTheLimit) {
  const std::string exact(kMiB, 'x');
  EXPECT_EQ(readTextFile(write("exact.json", exact), false).bytes.size(), kMiB);
  const fs::path over = write("over.json", exact + "x");
  // One byte over the limit fails, and allowing a missing file does not excuse a file that is too
  // large.
  EXPECT_EQ(failure(over, false), "設定ファイルを読めません");
  EXPECT_EQ(failure(write("far.json", std::string(3 * kMiB, 'x')), true), "設定ファイルを読めません");
}

TEST_F(ReadTextFile, StripsOnlyALeadingByteOrderMark) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Only three mark bytes at offset 0 are removed, and only once; a second mark, one after other
  // bytes, and a two-byte prefix all stay.
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "{}"},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},
      {"{\xEF\xBB\xBF}", "{\xEF\xBB\xBF}"},
      {"\xEF\xBB", "\xEF\xBB"},
      {" \xEF\xBB\xBF", " \xEF\xBB\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(readTextFile(write("bom.json", c.bytes), false).bytes, c.expected);
  }
  // The mark is read like any other bytes, so it counts against the limit.
  const std::string bom = "\xEF\xBB\xBF";
  // 3 + (kMiB - 3) = kMiB bytes are read and kMiB - 3 remain; with kMiB + 1 bytes read the call
  // fails, even though kMiB - 2 would remain after the mark is removed.
  EXPECT_EQ(readTextFile(write("big.json", bom + std::string(kMiB - 3, 'x')), false).bytes.size(),
            kMiB - 3);
  EXPECT_EQ(failure(write("big.json", bom + std::string(kMiB - 2, 'x')), false),
            "設定ファイルを読めません");
}

TEST_F(ReadTextFile, MissingFileIsExcusedOnlyWhenAllowedAndItsFolderExists) {
  // An allowed missing file yields exists false and no bytes, not an exception.
  const TextFile missing = readTextFile(dir_ / "settings.json", true);
  EXPECT_FALSE(missing.exists);
  EXPECT_EQ(missing.bytes, "");
  EXPECT_EQ(failure(dir_ / "settings.json", false), "設定ファイルを開けません");
  // A missing parent folder fails with the open message even when a missing file is allowed.
  EXPECT_EQ(failure(dir_ / "no-folder" / "settings.json", true), "設定ファイルを開けません");
  EXPECT_EQ(failure(dir_ / "no-folder" / "settings.json", false), "設定ファイルを開けません");
}

TEST_F(ReadTextFile, NonAsciiPath) {
  const TextFile file = readTextFile(write("設定.json", "{}"), false);
  EXPECT_TRUE(file.exists);
  EXPECT_EQ(file.bytes, "{}");
}

TEST_F(ReadTextFile, FolderInsteadOfAFileFails) {
  fs::create_directories(dir_ / "folder.json");
  // Windows refuses to open a folder, POSIX refuses to read one; either way it is no text.
  const std::string message = failure(dir_ / "folder.json", true);
  EXPECT_TRUE(message == "設定ファイルを開けません" || message == "設定ファイルを読めません")
      << message;
}

TEST_F(ReadTextFile, TellsAFileOutOfReachFromAnUnfitOne) {
  fs::create_directories(dir_ / "folder.json");
  const fs::path notAFolder = write("plain.txt", "x");
  struct Case {
    const char* name;
    fs::path path;
    bool outOfReach;
  };
  const Case cases[] = {
      {"folder in its place", dir_ / "folder.json", true},
      {"missing folder on the way", dir_ / "no-folder" / "settings.json", true},
      {"file used as a folder", notAFolder / "settings.json", true},
      {"over the size limit", write("over.json", std::string(kMiB + 1, 'x')), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failedToReach(c.path), c.outOfReach);
  }
}

}  // namespace
}  // namespace dorivo
