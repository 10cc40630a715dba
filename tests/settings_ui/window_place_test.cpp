/*
 * Covers how the settings window's position is kept between runs. windowPlaceText writes a
 * WindowPlace as one JSON line, and parseWindowPlace reads it back, rejecting anything that is not
 * exactly that shape. placeOnScreen fits a saved rectangle, given as x, y, width, height, into the
 * current monitors' work areas, or returns nullopt when none holds it. saveWindowPlace and
 * loadWindowPlace keep the text as window.json in a given folder, and the fixture gives each test
 * an empty folder of its own.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings_ui/window_place.h"

namespace dorivo {
namespace {

namespace fs = std::filesystem;

TEST(WindowPlace, TextRoundTripsAndAnythingElseIsIgnored) {
  const WindowPlace left{{-1200, 80, 560, 520}, false};
  EXPECT_EQ(windowPlaceText(left), "{\"x\": -1200, \"y\": 80, \"width\": 560, \"height\": 520, \"maximized\": false}\n");
  EXPECT_EQ(parseWindowPlace(windowPlaceText(left)), left);
  const WindowPlace zoomed{{10, -5, 900, 700}, true};
  EXPECT_EQ(parseWindowPlace(windowPlaceText(zoomed)), zoomed);

  // The parser needs exactly the five members, a positive integer size, integer coordinates that
  // fit its range, a boolean maximized, no text after the object, and bytes that read as text.
  const char* broken[] = {
      "",
      "{}",
      R"({"x": 1, "y": 2, "width": 3})",                                             // members missing
      R"({"x": 1, "y": 2, "width": 3, "height": 4, "maximized": false, "z": 1})",  // one too many
      R"({"x": 1, "y": 2, "width": 0, "height": 4, "maximized": false})",          // no size
      R"({"x": 1, "y": 2, "width": -3, "height": 4, "maximized": false})",
      R"({"x": 1.5, "y": 2, "width": 3, "height": 4, "maximized": false})",
      R"({"x": 1, "y": 2, "width": 3, "height": 4, "maximized": "no"})",
      R"({"x": 99999999999, "y": 2, "width": 3, "height": 4, "maximized": false})",
      R"({"x": 1, "y": 2, "width": 3, "height": 4, "maximized": false} x)",
      "\xff\xfe",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parseWindowPlace(text), std::nullopt);
  }
}

TEST(WindowPlace, ItOpensWholeOnAMonitorOrWhereWindowsPutsIt) {
  const Size minimum{520, 510};
  // The main monitor, and a second one to its left whose task bar is at the top.
  const std::vector<Rect> areas = {{0, 0, 1920, 1040}, {-1280, 40, 1280, 984}};
  struct Row {
    const char* name;
    Rect saved;
    std::optional<Rect> expected;
  };
  // Traces: 1700+560 = 2260 overshoots 1920, so x becomes 1920-560 = 1360. A y of -300 becomes 0,
  // and y 0 on the left monitor becomes its top edge, 40. A height of 1400 is cut to 1040, and 100
  // by 100 grows to the 520 by 510 minimum. x 3000 lies on no area, so the result is nullopt. From
  // -100 to 460 there are 100 px on the left monitor and 460 on the main one, so the window moves
  // whole onto the main monitor at x 0.
  const Row rows[] = {
      {"as left", {100, 120, 600, 540}, Rect{100, 120, 600, 540}},
      {"on the left monitor", {-1200, 100, 560, 520}, Rect{-1200, 100, 560, 520}},
      {"hanging off the right edge", {1700, 100, 560, 520}, Rect{1360, 100, 560, 520}},
      {"title bar above the top", {200, -300, 560, 520}, Rect{200, 0, 560, 520}},
      {"under the left monitor's task bar", {-1000, 0, 560, 520}, Rect{-1000, 40, 560, 520}},
      {"taller than the monitor", {0, 0, 800, 1400}, Rect{0, 0, 800, 1040}},
      {"smaller than allowed", {10, 10, 100, 100}, Rect{10, 10, 520, 510}},
      {"monitor gone", {3000, 100, 560, 520}, std::nullopt},
      {"between the monitors, mostly right", {-100, 100, 560, 520}, Rect{0, 100, 560, 520}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(placeOnScreen(row.saved, areas, minimum), row.expected);
  }
  // With no work areas at all there is nowhere to place the window.
  EXPECT_EQ(placeOnScreen({0, 0, 560, 520}, {}, minimum), std::nullopt);
}

class WindowPlaceFile : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    // The test name plus this fixture's address keeps fixtures in one process from sharing a
    // folder. remove_all first clears whatever an earlier run left.
    folder_ = fs::temp_directory_path() / (std::string("dorivo-window-") + info->name() + "-" +
                                           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_F(WindowPlaceFile, SavedBesideTheSettingsAndReadBack) {
  // A folder without window.json gives nullopt rather than an error.
  EXPECT_EQ(loadWindowPlace(folder_), std::nullopt);  // never closed yet
  const WindowPlace place{{-300, 40, 700, 600}, true};
  ASSERT_TRUE(saveWindowPlace(folder_, place));
  EXPECT_EQ(loadWindowPlace(folder_), place);
  const WindowPlace moved{{20, 30, 560, 520}, false};
  ASSERT_TRUE(saveWindowPlace(folder_, moved));
  EXPECT_EQ(loadWindowPlace(folder_), moved);
  // Only the file itself: no temporary file stays behind, settings.json is not touched.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"window.json"});

  // A truncated file is parsed like any other broken text and yields nullopt.
  std::ofstream(folder_ / "window.json") << "{\"x\": 1,";
  EXPECT_EQ(loadWindowPlace(folder_), std::nullopt);
  // Saving into a folder that does not exist returns false instead of creating the folder.
  EXPECT_FALSE(saveWindowPlace(folder_ / "missing", moved));
}

}  // namespace
}  // namespace dorivo
