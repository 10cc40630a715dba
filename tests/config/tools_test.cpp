/*
 * Checks the tool-catalogue configuration layer with table-driven gtest cases. The cases run in
 * this order: the pure checks (tool and action ids, reserved device names, URL paths, action
 * lookup), then loading the app and tool manifests from files, then the folder scan, then the
 * comparison and notice text built from skipped entries. The scan turns each bad tool folder into
 * a skipped entry with a one-line note. Loader cases write files into temporary folders from the
 * shared test support and compare the exact thrown message through errorOf, so the message text is
 * part of what is tested.
 */
#include "config/tools.h"
#include "config/user_errors.h"
#include "text/text.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "config_test_support.h"

namespace dorivo {
namespace {

using test::makeTool;
using test::manifest;
using test::TempFolder;
using test::writeFile;

using test::errorOf;

// Tool ids here pass as lower-case ASCII letters and digits from 1 to 24 characters: 24 'z' pass
// and 25 fail, and a hyphen, an underscore, a trailing space or non-ASCII bytes fail. "app" is
// refused as a whole name while "apps" passes, so the refusal matches the exact name, not a
// prefix.
TEST(IsToolId, Table) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"pen", true}, {"a", true}, {"abc123", true}, {std::string(24, 'z'), true},
      {"", false}, {std::string(25, 'z'), false}, {"app", false}, {"App", false},
      {"my-tool", false}, {"my_tool", false}, {"pen ", false}, {"\xC3\xA9", false}, {"apps", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isToolId(c.text), c.valid);
  }
}

// Action ids are looser than tool ids: underscore and hyphen pass, but upper case, a dot and a
// space fail. 32 characters is the longest accepted and 33 fails.
TEST(IsActionId, Table) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"next", true}, {"a_b-c9", true}, {std::string(32, 'a'), true}, {"", false},
      {std::string(33, 'a'), false}, {"Next", false}, {"a.b", false}, {"a b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isActionId(c.text), c.valid);
  }
}

TEST(IsReservedDeviceName, Table) {
  const struct {
    std::u16string text;
    bool reserved;
  } cases[] = {
      {u"CON", true},      {u"nul.txt", true},  {u"Com1", true},    {u"lpt\u00B2", true},
      {u"aux  .js", true}, {u"conin$", true},   {u"CONOUT$.x", true}, {u"prn", true},
      {u"com9", true},     {u"LPT\u00B9", true}, {u"console", false}, {u"com0", false},
      {u"lpt10", false},   {u"con_", false},    {u"xcon", false},   {u"com\u2074", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(isReservedDeviceName(c.text), c.reserved);
  }
}

// checkUrlPath returns the percent-decoded path with any query removed, or an empty string when
// the path is refused. Decoding happens before the segment checks, so "/a%2Fb" becomes "/a/b" and
// passes, while "/%2Fdock.html" decodes to "//dock.html" and fails as an empty segment. Escapes
// for a backslash or '?', cut-short escapes and incomplete UTF-8 sequences fail too, as do dot
// segments, segments ending in a dot or space, and device names in any segment. "com0" and a
// leading-dot name pass.
TEST(CheckUrlPath, Table) {
  const struct {
    std::string path;
    std::string result;
  } cases[] = {
      {"/", "/"},
      {"/a/", "/a/"},
      {"/a//", ""},
      {"/a%00", ""},
      {"/%e3%81%82", "/\xE3\x81\x82"},
      {"/%E3%81%82/x", "/\xE3\x81\x82/x"},
      {"/%e3%81", ""},
      {"/dock.html?x=1", "/dock.html"},
      {"/view%20page.html", "/view page.html"},
      {"/a%2Fb", "/a/b"},
      {"/a%5Cb", ""},
      {"/a\\b", ""},
      {"/a:b", ""},
      {"/a%3Fb", ""},
      {"/a*", ""},
      {"/a<b", ""},
      {"/a|b", ""},
      {"/a\"b", ""},
      {"/a\x7f", ""},
      {"/a\tb", ""},
      {"/%4", ""},
      {"/%", ""},
      {"/%zz", ""},
      {"", ""},
      {"?x", ""},
      {"dock.html", ""},
      {"//dock.html", ""},
      {"/%2Fdock.html", ""},
      {"/a/../b.html", ""},
      {"/a/./b.html", ""},
      {"/a./b", ""},
      {"/a /b", ""},
      {"/con.html", ""},
      {"/x/LPT1/y", ""},
      {"/com0.html", "/com0.html"},
      {"/a b.html", "/a b.html"},
      {"/.hidden", "/.hidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(checkUrlPath(c.path), c.result);
  }
}

// findAction compares ids exactly, so a difference in case or an empty id yields a null pointer
// rather than a near match.
TEST(FindAction, FirstMatchByExactId) {
  Tool tool;
  tool.actions = {{"next", "Next"}, {"prev", "Previous"}};
  // ASSERT ends the test here so the next line never dereferences a null result.
  ASSERT_NE(findAction(tool, "prev"), nullptr);
  EXPECT_EQ(findAction(tool, "prev")->name, "Previous");
  EXPECT_EQ(findAction(tool, "Prev"), nullptr);
  EXPECT_EQ(findAction(tool, ""), nullptr);
}

// A valid app.json may have an empty version but not an empty name. Port 1023 is refused while
// 2000 and 47830 pass. Every refused file, including one with an unknown or repeated member, is
// reported through programFileErrorText with the reason and the file's path.
TEST(LoadAppInfo, ReadsAndChecks) {
  TempFolder folder;
  writeFile(folder / "app.json", R"({"name": "Dorivo", "version": "", "port": 47830})");
  const AppInfo app = loadAppInfo(folder.path());
  EXPECT_EQ(app.name, "Dorivo");
  EXPECT_EQ(app.version, "");
  EXPECT_EQ(app.port, 47830);

  const std::string json = "JSON の形が不正です";
  const struct {
    const char* name;
    const char* text;
    std::string reason;
  } cases[] = {
      {"empty name", R"({"name": "", "port": 47830})", json},
      {"port 1023", R"({"name": "D", "port": 1023})", json},
      {"no port", R"({"name": "D"})", json},
      {"other member", R"({"name": "D", "port": 2000, "x": 1})", json},
      {"duplicate", R"({"name": "D", "port": 2000, "port": 2001})", json},
      {"not UTF-8", "{\"name\": \"\xff\", \"port\": 2000}", "UTF-8 の文字が不正です"},
  };
  // The reader's own reason comes first, then which file and what to do.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same app.json is rewritten for each case, so each load reads only that case's text.
    writeFile(folder / "app.json", c.text);
    EXPECT_EQ(errorOf([&] { loadAppInfo(folder.path()); }),
              programFileErrorText(c.reason, folder / "app.json"));
  }
  // With the file gone, the open failure is wrapped the same way as the parse failures.
  std::filesystem::remove(folder / "app.json");
  EXPECT_EQ(errorOf([&] { loadAppInfo(folder.path()); }),
            programFileErrorText("設定ファイルを開けません", folder / "app.json"));
}

// Paths are stored as written in the manifest: the escape in view stays encoded and the ipad query
// stays attached. Icon members are accepted but are not among the compared fields.
TEST(LoadTool, ReadsEveryMember) {
  TempFolder tools;
  makeTool(tools.path(), "pen",
           R"({"id": "pen", "name": "ペン", "version": "1.2", "dock": "/dock.html",)"
           R"( "view": "/view%20page.html", "ipad": "/ipad.html?mode=draw",)"
           R"( "howto": ["一行目", "two"], "icon": {"any": [1, 2]},)"
           R"( "actions": [{"id": "next", "name": "次へ", "icon": "x"}, {"id": "clear_all", "name": "C"}]})");
  writeFile(tools / "pen" / "public" / "_headers", "/*\n  X-A: 1\n");
  const Tool tool = loadTool(tools / "pen", "pen");
  EXPECT_EQ(tool.name, "ペン");
  EXPECT_EQ(tool.version, "1.2");
  EXPECT_EQ(tool.dock, "/dock.html");
  EXPECT_EQ(tool.view, "/view%20page.html");  // stored as written
  EXPECT_EQ(tool.ipad, "/ipad.html?mode=draw");
  EXPECT_EQ(tool.howto, (std::vector<std::string>{"一行目", "two"}));
  // Action icons are not compared; equality here covers only the id and name given in each brace
  // pair.
  EXPECT_EQ(tool.actions, (std::vector<ToolAction>{{"next", "次へ"}, {"clear_all", "C"}}));
  EXPECT_EQ(tool.publicFolder.rules, (std::vector<HeaderRule>{{"/*", {{"X-A", "1"}}}}));
}

// loadTool throws a bare reason with no file name or line; the scan adds those. A missing id gives
// the same message as a mismatched one. A malformed member is refused even when the loader does
// not otherwise read it, and so is any text after the closing brace.
TEST(LoadTool, RejectsBrokenManifests) {
  const std::string json = "JSON の形が不正です";
  const struct {
    const char* name;
    std::string manifest;
    std::string message;
  } cases[] = {
      {"id differs", manifest("pen2"), "id がフォルダーの名前と違います"},
      {"no id", R"({"name": "P", "version": "1", "dock": "/d.html", "view": "/v.html", "howto": []})",
       "id がフォルダーの名前と違います"},
      {"no howto", R"({"id": "pen", "name": "P", "version": "1", "dock": "/d.html", "view": "/v.html"})",
       json},
      {"empty name", R"({"id": "pen", "name": "", "version": "1", "dock": "/d.html", "view": "/v.html", "howto": []})",
       json},
      {"empty version", R"({"id": "pen", "name": "P", "version": "", "dock": "/d.html", "view": "/v.html", "howto": []})",
       json},
      {"no dock", R"({"id": "pen", "name": "P", "version": "1", "view": "/v.html", "howto": []})", json},
      {"no view", R"({"id": "pen", "name": "P", "version": "1", "dock": "/d.html", "howto": []})", json},
      {"duplicate member", manifest("pen", R"(, "name": "again")"), json},
      {"malformed ignored member", manifest("pen", R"(, "x": [1,])"), json},
      {"trailing text", manifest("pen") + "x", json},
      {"howto not strings",
       R"({"id": "pen", "name": "P", "version": "1", "dock": "/d.html", "view": "/v.html", "howto": [1]})",
       json},
      {"duplicate action", manifest("pen", R"(, "actions": [{"id": "next", "name": "A"}, {"id": "next", "name": "B"}])"),
       json},
      {"upper-case action", manifest("pen", R"(, "actions": [{"id": "Next", "name": "A"}])"), json},
      {"long action", manifest("pen", R"(, "actions": [{"id": ")" + std::string(33, 'a') + R"(", "name": "A"}])"),
       json},
      {"action without name", manifest("pen", R"(, "actions": [{"id": "next"}])"), json},
      {"action duplicate member", manifest("pen", R"(, "actions": [{"id": "a", "id": "b", "name": "A"}])"),
       json},
      {"ipad with fragment", manifest("pen", R"(, "ipad": "/ipad.html#x")"), json},
      {"ipad with backslash", manifest("pen", R"(, "ipad": "/a\\b.html")"), json},
      {"ipad with tab", manifest("pen", R"(, "ipad": "/a\tb.html")"), json},
      {"ipad relative", manifest("pen", R"(, "ipad": "ipad.html")"), json},
      // Decoded it begins with '/', but written into an address after the port it breaks the host.
      {"ipad slash encoded", manifest("pen", R"(, "ipad": "%2Fipad.html")"), json},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own TempFolder, so one broken manifest cannot leak into the next case.
    TempFolder tools;
    makeTool(tools.path(), "pen", c.manifest);
    EXPECT_EQ(errorOf([&] { loadTool(tools / "pen", "pen"); }), c.message);
  }
}

// Dock paths are held to a narrower rule than view paths: a view may carry a percent escape or a
// space. A dock is refused when it has a space, any escape (even one that decodes to an ordinary
// letter) or a query. Both are refused with a fragment, a relative or double-slash start, dot
// segments or device names.
TEST(LoadTool, DockAndViewRules) {
  const struct {
    const char* dock;
    const char* view;
    bool valid;
  } cases[] = {
      {"/dock.html", "/view%20page.html", true},
      {"/sub/dock-2_a.html", "/v.html?x=1", false},
      {"/dock.html?x=1", "/v.html", false},
      {"/a b.html", "/v.html", false},
      {"/%64ock.html", "/v.html", false},
      {"dock.html", "/v.html", false},
      {"//dock.html", "/v.html", false},
      {"/a/../b.html", "/v.html", false},
      {"/con.html", "/v.html", false},
      {"/dock.html", "/v.html#x", false},
      {"/dock.html", "/con.html", false},
      {"/dock.html", "/a b.html", true},
      {"/dock.html", "%2Fv.html", false},  // the overlay address would run on from the port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dock) + " " + c.view);
    TempFolder tools;
    // The manifest is built by joining strings, so dock and view are the last members and every
    // other required member is present. A failure can then only come from those two paths.
    makeTool(tools.path(), "pen",
             std::string(R"({"id": "pen", "name": "P", "version": "1", "howto": [], "dock": ")") +
                 c.dock + R"(", "view": ")" + c.view + "\"}");
    if (c.valid) {
      EXPECT_NO_THROW(loadTool(tools / "pen", "pen"));
    } else {
      EXPECT_EQ(errorOf([&] { loadTool(tools / "pen", "pen"); }), "JSON の形が不正です");
    }
  }
}

// Each folder fails at a different stage: no tool.json gives the open-failure reason, no public
// folder gives the folder-not-found reason, an invalid byte gives the UTF-8 reason, and a header
// name with a space gives the _headers reason.
TEST(LoadTool, FileAndFolderFailures) {
  TempFolder tools;
  std::filesystem::create_directories(tools / "nomanifest" / "public");
  writeFile(tools / "nopublic" / "tool.json", manifest("nopublic"));
  // The bad byte sits inside the id string, so the UTF-8 check must fire before the id is compared
  // with the folder name; otherwise the mismatch message would come back.
  makeTool(tools.path(), "badutf", "{\"id\": \"badutf\xff\"}");
  makeTool(tools.path(), "badheaders", manifest("badheaders"));
  writeFile(tools / "badheaders" / "public" / "_headers", "/*\n  X Bad: 1\n");
  EXPECT_EQ(errorOf([&] { loadTool(tools / "nomanifest", "nomanifest"); }), "設定ファイルを開けません");
  EXPECT_EQ(errorOf([&] { loadTool(tools / "nopublic", "nopublic"); }), "設定のフォルダーが見つかりません");
  EXPECT_EQ(errorOf([&] { loadTool(tools / "badutf", "badutf"); }), "UTF-8 の文字が不正です");
  EXPECT_EQ(errorOf([&] { loadTool(tools / "badheaders", "badheaders"); }), "_headers の見出しが不正です");
}

// Folder names that are not tool ids ("Pen", "my-tool", "app") are skipped by name alone. A folder
// with no tool.json is skipped with the open reason, and a plain file at the top of the tools
// folder gives no note. Only board and timer load.
TEST(ScanTools, SkipsBadToolsWithOneLineEachAndKeepsTheRest) {
  TempFolder tools;
  writeFile(tools / "tool.json", manifest("tool"));  // a file at the top: passed over silently
  // Not "pen" beside "Pen": on Windows those are one folder.
  makeTool(tools.path(), "Pen", manifest("Pen"));
  makeTool(tools.path(), "board", manifest("board"));
  makeTool(tools.path(), "pen2", manifest("pen"));
  makeTool(tools.path(), "my-tool", manifest("my-tool"));
  makeTool(tools.path(), "app", manifest("app"));
  makeTool(tools.path(), "timer", manifest("timer"));
  std::filesystem::create_directories(tools / "empty");

  Settings settings;
  // timer is already off and gone has no folder. The scan must keep both entries as they are and
  // add board as true.
  settings.tools = {{"timer", false}, {"gone", true}};
  const ScanResult scan = scanTools(tools.path(), settings);

  EXPECT_EQ(scan.tools.size(), 2u);
  EXPECT_TRUE(scan.tools.contains("board"));
  EXPECT_TRUE(scan.tools.contains("timer"));
  // New tools start enabled; existing flags and entries of vanished tools stay.
  EXPECT_EQ(scan.settings.tools,
            (std::map<std::string, bool>{{"board", true}, {"gone", true}, {"timer", false}}));
  // Notes are compared as a set, so their order is not tested. The size check after it catches a
  // repeated line that the set would hide.
  const std::set<std::string> lines(scan.notes.begin(), scan.notes.end());
  EXPECT_EQ(lines, (std::set<std::string>{
                       "道具を読み飛ばしました (Pen)。理由は フォルダーの名前が不正です",
                       "道具を読み飛ばしました (pen2)。理由は tool.json の 1 行目: \"id\" がフォルダーの名前と違います",
                       "道具を読み飛ばしました (my-tool)。理由は フォルダーの名前が不正です",
                       "道具を読み飛ばしました (app)。理由は フォルダーの名前が不正です",
                       "道具を読み飛ばしました (empty)。理由は tool.json: 設定ファイルを開けません",
                   }));
  EXPECT_EQ(scan.notes.size(), 5u);
}

// A user with no console finds the broken file from the reason alone: it names the file, the
// line where there is one, and the member at fault.
TEST(ScanTools, EachSkippedFolderNamesItsFileAndLine) {
  const std::string good = "{\n  \"id\": \"ID\",\n  \"name\": \"P\",\n  \"version\": \"1\",\n"
                           "  \"dock\": \"/d.html\",\n  \"view\": \"/v.html\",\n  \"howto\": []\n}\n";
  // edited replaces only the first match. It throws when the text is absent, so a mistyped fixture
  // cannot quietly leave the good manifest in place.
  const auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("fixture text not found");
    return text.replace(at, from.size(), to);
  };
  const struct {
    const char* folder;
    std::string toolJson;  // "ID" stands for the folder's name
    std::string headers;   // public/_headers, none when empty
    std::string reason;
  } cases[] = {
      {"comma", edited("\"P\",", "\"P\""), "", "tool.json の 4 行目: JSON の形が不正です"},
      {"ipad", edited("\"howto\"", "\"ipad\": \"/i.html#x\",\n  \"howto\""), "",
       "tool.json の 7 行目: JSON の形が不正です"},
      {"notutf", edited("\"P\"", "\"P\xff\""), "", "tool.json の 3 行目: UTF-8 の文字が不正です"},
      {"other", edited("\"ID\"", "\"pen\""), "", "tool.json の 2 行目: \"id\" がフォルダーの名前と違います"},
      {"noid", edited("  \"id\": \"ID\",\n", ""), "", "tool.json に \"id\" がありません"},
      {"emptyname", edited("\"P\"", "\"\""), "", "tool.json の 3 行目: \"name\" が空です"},
      {"nohowto", edited(",\n  \"howto\": []", ""), "", "tool.json に \"howto\" がありません"},
      {"dock", edited("/d.html", "/d.html?x=1"), "", "tool.json の 5 行目: \"dock\" のパスが不正です"},
      {"view", edited("/v.html", "v.html"), "", "tool.json の 6 行目: \"view\" のパスが不正です"},
      {"headers", good, "/*\n  X Bad: 1\n", "public/_headers の見出しが不正です"},
      {"nomanifest", "", "", "tool.json: 設定ファイルを開けません"},
  };
  TempFolder tools;
  std::set<std::string> expectedLines;
  for (const auto& c : cases) {
    std::string text = c.toolJson;
    // Replacing the first "ID" with the folder name makes the id match its folder, except in the
    // cases that remove or replace it beforehand.
    if (const std::size_t at = text.find("ID"); at != std::string::npos) text.replace(at, 2, c.folder);
    // An empty manifest text means the folder gets only its public folder and no tool.json, which
    // yields the open-failure reason.
    if (text.empty()) {
      std::filesystem::create_directories(tools / c.folder / "public");
    } else {
      makeTool(tools.path(), c.folder, text);
    }
    if (!c.headers.empty()) writeFile(tools / c.folder / "public" / "_headers", c.headers);
    expectedLines.insert("道具を読み飛ばしました (" + std::string(c.folder) + ")。理由は " + c.reason);
  }
  // makeTool gives the folder its public folder; removing that folder leaves a valid manifest
  // whose only fault is the missing public folder.
  makeTool(tools.path(), "nopublic", manifest("nopublic"));
  std::filesystem::remove(tools / "nopublic" / "public");
  expectedLines.insert("道具を読み飛ばしました (nopublic)。理由は public: 設定のフォルダーが見つかりません");

  const ScanResult scan = scanTools(tools.path(), Settings{});
  EXPECT_TRUE(scan.tools.empty());
  EXPECT_EQ(std::set<std::string>(scan.notes.begin(), scan.notes.end()), expectedLines);
  // skipped holds the same facts as notes in structured form, one entry per note, and each entry
  // rebuilds its note from its folder and reason.
  EXPECT_EQ(scan.skipped.size(), scan.notes.size());
  for (const SkippedTool& skipped : scan.skipped) {
    EXPECT_TRUE(expectedLines.contains("道具を読み飛ばしました (" + skipped.folder + ")。理由は " + skipped.reason))
        << skipped.folder << ": " << skipped.reason;
  }
}

// A tools folder that does not exist is not an error: the scan returns no tools, no notes and the
// settings unchanged, so recorded flags survive.
TEST(ScanTools, MissingFolderGivesAnEmptyCatalogue) {
  TempFolder temp;
  Settings settings;
  settings.tools = {{"pen", true}};
  const ScanResult scan = scanTools(temp / "no-tools", settings);
  EXPECT_TRUE(scan.tools.empty());
  EXPECT_EQ(scan.settings, settings);
  EXPECT_TRUE(scan.notes.empty());
}

// Unlike a missing folder, a file where the folder should be fails the whole scan, with the text
// from toolsFolderErrorText.
TEST(ScanTools, AFileInsteadOfTheFolderIsUnreadable) {
  TempFolder temp;
  writeFile(temp / "tools", "x");
  EXPECT_EQ(errorOf([&] { scanTools(temp / "tools", Settings{}); }), toolsFolderErrorText(temp / "tools"));
}

// The note shows the folder name in UTF-8 as it stands; this non-ASCII name fails the tool-id
// check before its manifest is read.
TEST(ScanTools, NonAsciiFolderNameInTheLine) {
  TempFolder tools;
  makeTool(tools.path(), std::filesystem::path(u8"ペン"), manifest("x"));
  EXPECT_EQ(scanTools(tools.path(), Settings{}).notes,
            std::vector<std::string>{"道具を読み飛ばしました (ペン)。理由は フォルダーの名前が不正です"});
}

// newlySkipped keeps the entries of the current scan that were absent from the previous one with
// the same folder and reason. A mended folder therefore yields nothing, and a folder broken
// another way counts as new.
TEST(SkippedTools, OnlyFoldersNotSkippedBeforeForTheSameReasonAreNew) {
  const SkippedTool a{"a", "JSON の形が不正です"};
  const SkippedTool b{"b", "id がフォルダーの名前と違います"};
  const SkippedTool aOther{"a", "id がフォルダーの名前と違います"};
  const struct {
    const char* name;
    std::vector<SkippedTool> before, now, fresh;
  } cases[] = {
      {"first scan", {}, {a, b}, {a, b}},
      {"unchanged", {a, b}, {a, b}, {}},
      {"one more", {a}, {a, b}, {b}},
      {"mended", {a, b}, {b}, {}},
      {"broken another way", {a}, {aOther}, {aOther}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(newlySkipped(c.before, c.now), c.fresh);
  }
}

// Every folder says its own reason: one broken _headers among broken manifests is not shown
// under the first manifest's reason.
TEST(SkippedTools, TheNoticeGivesEachFolderItsOwnReasonAndFitsABalloon) {
  // Lengths are counted in UTF-16 units through toWide, the unit in which the 63 and 255 limits
  // below are checked.
  const auto units = [](const std::string& text) { return toWide(text).size(); };
  const std::string todo = "tools フォルダーの中を直すと、次の起動で読み込みます。";
  // Each entry becomes one line: the folder in corner brackets, a space, then its reason. The
  // fixed instruction line ends the text.
  const Notice two = skippedToolsNotice({{"pen2", "tool.json の 3 行目: JSON の形が不正です"},
                                         {"board", "public/_headers の見出しが不正です"}});
  EXPECT_EQ(two.text,
            "「pen2」 tool.json の 3 行目: JSON の形が不正です\n"
            "「board」 public/_headers の見出しが不正です\n" + todo);
  EXPECT_LE(units(two.title), 63u);

  std::vector<SkippedTool> many;
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) {
    many.push_back({name, "tool.json の 12 行目: \"dock\" のパスが不正です"});
  }
  // With ten entries, the line for "e" is followed directly by the count line, so only the first
  // five are listed and the rest go into a count ending in 件.
  const Notice counted = skippedToolsNotice(many);
  EXPECT_LE(units(counted.text), 255u);
  EXPECT_TRUE(counted.text.ends_with("件\n" + todo)) << counted.text;
  EXPECT_NE(counted.text.find("「e」 tool.json の 12 行目: \"dock\" のパスが不正です\nほか "),
            std::string::npos) << counted.text;

  // Five entries of 300 'x' leave room for only one line. The budget is 255, minus the instruction
  // line, minus the count line for the other four, minus 6 units: 4 for the bracketed "a" and its
  // space, 1 for the ellipsis, 1 for the newline. The reason is cut to that many x's, so the total
  // lands exactly on 255.
  many.assign(5, SkippedTool{"a", std::string(300, 'x')});
  const Notice cut = skippedToolsNotice(many);
  EXPECT_EQ(cut.text, "「a」 " + std::string(255 - units(todo) - units("ほか 4 件\n") - 6, 'x') +
                          "…\nほか 4 件\n" + todo);
  EXPECT_EQ(units(cut.text), 255u);

  // Cut between characters, never inside one (a name of non-ASCII letters fills the balloon).
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "あ";
  const Notice japanese = skippedToolsNotice({{wide, "理由"}});
  // toWide succeeding shows that the cut split no UTF-8 sequence.
  EXPECT_NO_THROW(toWide(japanese.text));
  EXPECT_LE(units(japanese.text), 255u);
}

}  // namespace
}  // namespace dorivo
