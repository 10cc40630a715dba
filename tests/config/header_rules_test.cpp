#include "config/header_rules.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <system_error>

#include "config_test_support.h"

namespace dorivo {
namespace {

using test::TempFolder;
using test::writeFile;
using Headers = std::vector<std::pair<std::string, std::string>>;

using test::errorOf;

TEST(ParseHeaderRules, ReadsRulesAndSkipsWhatItMaySkip) {
  const struct {
    const char* name;
    std::string text;
    std::vector<HeaderRule> rules;
  } cases[] = {
      {"one rule", "/*\n  X-Frame-Options: DENY\n", {{"/*", {{"X-Frame-Options", "DENY"}}}}},
      {"header before any pattern", "  X-A: 1\n/x\n", {{"/x", {}}}},
      {"header without colon", "/x\n\tno colon here\n", {{"/x", {}}}},
      {"server's own headers", "/*\n  Access-Control-Allow-Origin: *\n  Content-Type: text/plain\n"
                               "  cache-control: x\n  CONTENT-LENGTH: 1\n  Connection: x\n"
                               "  Transfer-Encoding: x\n  Keep-Alive: x\n  X-Kept: yes\n",
       {{"/*", {{"X-Kept", "yes"}}}}},
      {"comments and blanks", "# top\n\n/a\n    # indented comment\n  \t\n  X-A: 1\n",
       {{"/a", {{"X-A", "1"}}}}},
      {"CRLF", "/a\r\n  X-A: 1\r\n/b\r\n", {{"/a", {{"X-A", "1"}}}, {"/b", {}}}},
      {"last line without LF", "/a\n  X-A: 1", {{"/a", {{"X-A", "1"}}}}},
      {"value with colons, empty value, tab, high bytes",
       "/a\n  Link : <http://x>; a=b \n  X-Empty:\n  X-Tab: a\tb\n  X-Utf8: \xE3\x81\x82\n",
       {{"/a", {{"Link", "<http://x>; a=b"}, {"X-Empty", ""}, {"X-Tab", "a\tb"},
                {"X-Utf8", "\xE3\x81\x82"}}}}},
      {"patterns kept as trimmed", "  \n/sub/  \n/img/*\n/with space\n",
       {{"/sub/", {}}, {"/img/*", {}}, {"/with space", {}}}},
      {"empty file", "", {}},
      {"only comments", "# nothing\n#more\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseHeaderRules(c.text), c.rules);
  }
}

TEST(ParseHeaderRules, RejectsBadNamesAndControlCharacters) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"space in name", "/*\n  X Bad: 1\n"},
      {"empty name", "/*\n  : 1\n"},
      {"non-token name", "/*\n  X(a): 1\n"},
      {"control byte in value", std::string("/*\n  X-A: a\x01z\n")},
      {"DEL in value", "/*\n  X-A: a\x7fz\n"},
      {"lone CR inside value", "/*\n  X-A: a\rb\n"},
      {"NUL in value", std::string("/*\n  X-A: a\0b\n", 14)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { parseHeaderRules(c.text); }), "_headers の見出しが不正です");
  }
}

TEST(LoadServedFolder, RootIsTheFinalPathWithSeparator) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "public");
  const ServedFolder served = loadServedFolder(temp / "public" / "." , false);
  const auto& root = served.root.native();
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(root.back(), std::filesystem::path::preferred_separator);
  EXPECT_TRUE(test::isFinalPathOf(served.root, temp / "public")) << served.root.string();
  EXPECT_TRUE(served.rules.empty());  // no header file read
}

TEST(LoadServedFolder, HeaderFileOrDefaultRule) {
  TempFolder temp;
  const auto folder = temp / "public";
  std::filesystem::create_directories(folder);
  EXPECT_EQ(loadServedFolder(folder, true).rules,
            (std::vector<HeaderRule>{{"/*", {{"X-Content-Type-Options", "nosniff"},
                                             {"Referrer-Policy", "no-referrer"}}}}));
  writeFile(folder / "_headers", "");
  EXPECT_TRUE(loadServedFolder(folder, true).rules.empty());
  writeFile(folder / "_headers", "\xEF\xBB\xBF/*\n  X-Frame-Options: DENY\n/index.html\n  X-B: 2\n");
  EXPECT_EQ(loadServedFolder(folder, true).rules,
            (std::vector<HeaderRule>{{"/*", {{"X-Frame-Options", "DENY"}}},
                                     {"/index.html", {{"X-B", "2"}}}}));
}

TEST(LoadServedFolder, Failures) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "bad-utf8");
  writeFile(temp / "bad-utf8" / "_headers", "/*\n  X-A: \xC3\x28\n");
  std::filesystem::create_directories(temp / "bad-name");
  writeFile(temp / "bad-name" / "_headers", "/*\n  X Bad: 1\n");
  writeFile(temp / "file", "not a folder");
  std::filesystem::create_directories(temp / "big");
  writeFile(temp / "big" / "_headers", std::string(1024 * 1024 + 1, '#'));

  const struct {
    const char* name;
    std::filesystem::path folder;
    bool readHeaderFile;
    const char* message;
  } cases[] = {
      {"missing folder", temp / "missing", false, "設定のフォルダーが見つかりません"},
      {"missing parent", temp / "missing" / "public", true, "設定のフォルダーが見つかりません"},
      {"a file", temp / "file", false, "設定のフォルダーが見つかりません"},
      {"invalid UTF-8", temp / "bad-utf8", true, "UTF-8 の文字が不正です"},
      {"bad header name", temp / "bad-name", true, "_headers の見出しが不正です"},
      {"over 1 MiB", temp / "big", true, "設定ファイルを読めません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { loadServedFolder(c.folder, c.readHeaderFile); }), c.message);
  }
  // Without reading the header file, a broken one does not matter.
  EXPECT_NO_THROW(loadServedFolder(temp / "bad-name", false));
}

TEST(LoadServedFolder, FollowsADirectoryLink) {
  TempFolder temp;
  std::filesystem::create_directories(temp / "real" / "target");
  writeFile(temp / "real" / "target" / "_headers", "/*\n  X-Linked: 1\n");
  std::error_code error;
  std::filesystem::create_directory_symlink(temp / "real" / "target", temp / "link", error);
  if (error) GTEST_SKIP() << "this build can't make directory links: " << error.message();

  const ServedFolder served = loadServedFolder(temp / "link", true);
  EXPECT_TRUE(test::isFinalPathOf(served.root, temp / "real" / "target")) << served.root.string();
  EXPECT_NE(served.root.native().find((temp / "real").filename().native()),
            std::filesystem::path::string_type::npos);
  EXPECT_EQ(served.root.native().find((temp / "link").filename().native()),
            std::filesystem::path::string_type::npos);
  EXPECT_EQ(served.rules, (std::vector<HeaderRule>{{"/*", {{"X-Linked", "1"}}}}));
}

}  // namespace
}  // namespace dorivo
