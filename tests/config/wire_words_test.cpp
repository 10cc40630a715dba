#include "config/wire_words.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace dorivo {
namespace {

const std::filesystem::path kPages = std::filesystem::path(DORIVO_SOURCE_DIR) / "dist-files";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The pages' list: the lines `name: "value",` between "const WIRE = {" and the "};" after it.
std::map<std::string, std::string> pageWords(const std::string& library) {
  std::map<std::string, std::string> words;
  const std::size_t begin = library.find("const WIRE = {");
  if (begin == std::string::npos) return words;
  const std::size_t end = library.find("};", begin);
  std::istringstream lines(library.substr(begin, end - begin));
  std::string line;
  std::getline(lines, line);  // the opening line
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    const std::size_t colon = line.find(": \"");
    const std::size_t close = line.rfind("\",");
    if (colon == std::string::npos || close == std::string::npos || close <= colon) {
      ADD_FAILURE() << "not a `name: \"value\",` line: " << line;
      continue;
    }
    const std::size_t nameStart = line.find_first_not_of(' ');
    words[line.substr(nameStart, colon - nameStart)] = line.substr(colon + 3, close - colon - 3);
  }
  return words;
}

TEST(WireWords, ThePagesLibrarySpellsEveryWordAsDorivoDoes) {
  const std::string library = readFile(kPages / "lib" / "v1" / "dorivo.js");
  ASSERT_FALSE(library.empty());
  std::map<std::string, std::string> ours;
  for (const auto& [name, value] : wire::kAllWords) ours.emplace(name, value);
  EXPECT_EQ(pageWords(library), ours);
}

// Pages that can't load the library (the pairing page, the start page) still spell a path or
// two; whatever a shipped page names under the reserved prefix must be a path Dorivo answers.
TEST(WireWords, EveryReservedPathAShippedPageNamesIsOneDorivoKnows) {
  const std::set<std::string_view> paths = {wire::kAlivePath, wire::kEventsPath, wire::kChannelPath,
                                            wire::kRelayPath, wire::kPairPath, wire::kStartPath};
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kPages)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".js" && extension != ".html" && extension != ".css") continue;
    const std::string text = readFile(entry.path());
    for (std::size_t at = text.find(wire::kReservedPrefix); at != std::string::npos;
         at = text.find(wire::kReservedPrefix, at + 1)) {
      const std::size_t end = text.find_first_of("\"'`) \n", at);
      const std::string path = text.substr(at, end - at);
      SCOPED_TRACE(entry.path().string() + ": " + path);
      ++seen;
      if (path == wire::kReservedPrefix) continue;  // the list itself names the prefix
      EXPECT_TRUE(paths.contains(path) || path.starts_with(wire::kLibraryPrefix) ||
                  path.starts_with(wire::kStorePrefix));
    }
  }
  EXPECT_GT(seen, 0u) << "no page found under " << kPages.string();
}

}  // namespace
}  // namespace dorivo
