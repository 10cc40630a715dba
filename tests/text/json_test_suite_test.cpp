#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

namespace fs = std::filesystem;

enum class Outcome { Accepted, JsonShape, Utf8 };

const char* name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Accepted: return "accepted";
    case Outcome::JsonShape: return "JsonError";
    case Outcome::Utf8: return "UTF-8 error";
  }
  return "?";
}

// The value scanner a document reader runs over a value it ignores.
Outcome scan(const std::string& bytes) {
  std::u16string text;
  try {
    text = toWide(bytes);
  } catch (const JsonError&) {
    throw;
  } catch (const std::runtime_error&) {
    return Outcome::Utf8;
  }
  try {
    JsonReader reader(text);
    reader.skipValue(0);
    reader.expectEnd();
    return Outcome::Accepted;
  } catch (const JsonError&) {
    return Outcome::JsonShape;
  }
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct SuiteFile {
  std::string name;
  std::string bytes;
};

std::vector<SuiteFile> suiteFiles(char prefix) {
  const fs::path folder = fs::path(DORIVO_TEST_DATA_DIR) / "JSONTestSuite" / "test_parsing";
  std::vector<SuiteFile> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string fileName = entry.path().filename().string();
    if (fileName.size() > 2 && fileName[0] == prefix && fileName[1] == '_') {
      files.push_back({fileName, readAll(entry.path())});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const SuiteFile& a, const SuiteFile& b) { return a.name < b.name; });
  return files;
}

// Valid JSON texts that Dorivo refuses on purpose, and why.
const std::map<std::string, Outcome> kRefusedValidTexts = {
    // Every object Dorivo reads has its members named once; a repeated key is a shape error even
    // inside a value that is only skipped.
    {"y_object_duplicated_key.json", Outcome::JsonShape},
    {"y_object_duplicated_key_and_value.json", Outcome::JsonShape},
};

TEST(JsonTestSuite, RejectsEveryInvalidText) {
  const std::vector<SuiteFile> files = suiteFiles('n');
  ASSERT_GT(files.size(), 150u);
  for (const SuiteFile& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_NE(scan(file.bytes), Outcome::Accepted);
  }
}

TEST(JsonTestSuite, AcceptsEveryValidTextBarTheListedOnes) {
  const std::vector<SuiteFile> files = suiteFiles('y');
  ASSERT_GT(files.size(), 90u);
  for (const SuiteFile& file : files) {
    SCOPED_TRACE(file.name);
    const auto refused = kRefusedValidTexts.find(file.name);
    const Outcome expected = refused == kRefusedValidTexts.end() ? Outcome::Accepted : refused->second;
    EXPECT_STREQ(name(scan(file.bytes)), name(expected));
  }
  for (const auto& [fileName, outcome] : kRefusedValidTexts) {
    EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                            [&](const SuiteFile& f) { return f.name == fileName; }))
        << fileName << " is listed but missing";
  }
}

// Texts on which parsers may differ: what Dorivo's rules make of each.
const std::map<std::string, Outcome> kImplementationDefined = {
    // The scanner checks the number grammar only; ranges are the document reader's business.
    {"i_number_double_huge_neg_exp.json", Outcome::Accepted},
    {"i_number_huge_exp.json", Outcome::Accepted},
    {"i_number_neg_int_huge_exp.json", Outcome::Accepted},
    {"i_number_pos_double_huge_exp.json", Outcome::Accepted},
    {"i_number_real_neg_overflow.json", Outcome::Accepted},
    {"i_number_real_pos_overflow.json", Outcome::Accepted},
    {"i_number_real_underflow.json", Outcome::Accepted},
    {"i_number_too_big_neg_int.json", Outcome::Accepted},
    {"i_number_too_big_pos_int.json", Outcome::Accepted},
    {"i_number_very_big_negative_int.json", Outcome::Accepted},
    // Lone or misordered surrogate escapes pass the scanner; only toUtf8 rejects them, when a
    // reader keeps the string.
    {"i_object_key_lone_2nd_surrogate.json", Outcome::Accepted},
    {"i_string_1st_surrogate_but_2nd_missing.json", Outcome::Accepted},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", Outcome::Accepted},
    {"i_string_incomplete_surrogate_and_escape_valid.json", Outcome::Accepted},
    {"i_string_incomplete_surrogate_pair.json", Outcome::Accepted},
    {"i_string_incomplete_surrogates_escape_valid.json", Outcome::Accepted},
    {"i_string_invalid_lonely_surrogate.json", Outcome::Accepted},
    {"i_string_invalid_surrogate.json", Outcome::Accepted},
    {"i_string_inverted_surrogates_U+1D11E.json", Outcome::Accepted},
    {"i_string_lone_second_surrogate.json", Outcome::Accepted},
    // Text that is not UTF-8 (including an encoded surrogate and UTF-16) never reaches the reader.
    {"i_string_UTF-16LE_with_BOM.json", Outcome::Utf8},
    {"i_string_UTF-8_invalid_sequence.json", Outcome::Utf8},
    {"i_string_UTF8_surrogate_U+D800.json", Outcome::Utf8},
    {"i_string_invalid_utf-8.json", Outcome::Utf8},
    {"i_string_iso_latin_1.json", Outcome::Utf8},
    {"i_string_lone_utf8_continuation_byte.json", Outcome::Utf8},
    {"i_string_not_in_unicode_range.json", Outcome::Utf8},
    {"i_string_overlong_sequence_2_bytes.json", Outcome::Utf8},
    {"i_string_overlong_sequence_6_bytes.json", Outcome::Utf8},
    {"i_string_overlong_sequence_6_bytes_null.json", Outcome::Utf8},
    {"i_string_truncated-utf-8.json", Outcome::Utf8},
    {"i_string_utf16BE_no_BOM.json", Outcome::Utf8},
    {"i_string_utf16LE_no_BOM.json", Outcome::Utf8},
    // A skipped value nests at most 32 containers.
    {"i_structure_500_nested_arrays.json", Outcome::JsonShape},
    // Only readTextFile removes a byte order mark; the reader itself treats U+FEFF as a stray
    // character.
    {"i_structure_UTF-8_BOM_empty_object.json", Outcome::JsonShape},
};

TEST(JsonTestSuite, ImplementationDefinedTextsFollowDorivosRules) {
  const std::vector<SuiteFile> files = suiteFiles('i');
  ASSERT_GT(files.size(), 20u);
  for (const SuiteFile& file : files) {
    SCOPED_TRACE(file.name);
    const Outcome outcome = scan(file.bytes);  // never a crash or a foreign exception
    const auto known = kImplementationDefined.find(file.name);
    if (known != kImplementationDefined.end()) {
      EXPECT_STREQ(name(outcome), name(known->second));
    }
  }
}

}  // namespace
}  // namespace dorivo
