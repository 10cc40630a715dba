#include "qr/qr_code.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "qr/qr_reference_symbols.h"

namespace dorivo {
namespace {

// The checks below rebuild what they need from the standard's own tables and descriptions, written
// apart from the encoder, so that a wrong mask choice or format placement cannot hide behind a
// forgiving decoder.

using Grid = std::vector<std::string>;  // one string per row, '1' dark

// Level M format information for masks 0 to 7, most significant bit first.
constexpr std::array<const char*, 8> kFormatM{
    "101010000010010", "101000100100101", "101111001111100", "101101101001011",
    "100010111111001", "100000011001110", "100111110010111", "100101010100000",
};

// Version information for versions 7 to 10, most significant bit first.
constexpr std::array<const char*, 4> kVersionInfo{
    "000111110010010100",
    "001000010110111100",
    "001001101010011001",
    "001010010011010011",
};

// Row/column coordinates of alignment pattern centres for versions 1 to 10.
const std::array<std::vector<int>, 11> kAlignmentCentres{{
    {},
    {},
    {6, 18},
    {6, 22},
    {6, 26},
    {6, 30},
    {6, 34},
    {6, 22, 38},
    {6, 24, 42},
    {6, 26, 46},
    {6, 28, 50},
}};

// Largest byte-mode input for versions 1 to 10 at level M.
constexpr std::array<int, 11> kMaxBytes{0, 14, 26, 42, 62, 84, 106, 122, 152, 180, 213};

Grid toGrid(const QrCode& code) {
  Grid grid(static_cast<std::size_t>(code.size()),
            std::string(static_cast<std::size_t>(code.size()), '0'));
  for (int r = 0; r < code.size(); ++r) {
    for (int c = 0; c < code.size(); ++c) {
      if (code.dark(r, c)) grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = '1';
    }
  }
  return grid;
}

char& at(Grid& grid, int r, int c) {
  return grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
}
char at(const Grid& grid, int r, int c) {
  return grid[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
}

int versionOfSize(int size) { return (size - 17) / 4; }

struct Cell {
  int r;
  int c;
};

// The two copies of the format information, bit 14 first, as the standard's figure draws them:
// copy one runs along row 8 left of the timing column and then up column 8; copy two runs up
// column 8 from the bottom edge and then along row 8 to the right edge.
std::array<std::vector<Cell>, 2> formatCells(int size) {
  std::vector<Cell> first{{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                          {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
  std::vector<Cell> second;
  for (int row = size - 1; row >= size - 7; --row) second.push_back({row, 8});
  for (int column = size - 8; column <= size - 1; ++column) second.push_back({8, column});
  return {first, second};
}

std::string readCells(const Grid& grid, const std::vector<Cell>& cells) {
  std::string bits;
  for (const Cell& cell : cells) bits.push_back(at(grid, cell.r, cell.c));
  return bits;
}

// Version information blocks, bit 17 first: the one above the bottom-left finder is 3 rows by 6
// columns, its mirror beside the top-right finder 6 rows by 3 columns.
std::array<std::string, 2> readVersionInfo(const Grid& grid) {
  const int size = static_cast<int>(grid.size());
  std::string bottomLeft;
  std::string topRight;
  for (int bitIndex = 17; bitIndex >= 0; --bitIndex) {
    bottomLeft.push_back(at(grid, size - 11 + bitIndex % 3, bitIndex / 3));
    topRight.push_back(at(grid, bitIndex / 3, size - 11 + bitIndex % 3));
  }
  return {bottomLeft, topRight};
}

// Modules that carry no data: finders with separators and format areas, timing, alignment,
// version information and the dark module.
std::vector<std::vector<bool>> functionModules(int version) {
  const int size = 4 * version + 17;
  std::vector<std::vector<bool>> function(static_cast<std::size_t>(size),
                                          std::vector<bool>(static_cast<std::size_t>(size)));
  const auto mark = [&](int top, int left, int height, int width) {
    for (int r = top; r < top + height; ++r) {
      for (int c = left; c < left + width; ++c) {
        function[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = true;
      }
    }
  };
  mark(0, 0, 9, 9);
  mark(0, size - 8, 9, 8);
  mark(size - 8, 0, 8, 9);
  mark(6, 0, 1, size);
  mark(0, 6, size, 1);
  const std::vector<int>& centres = kAlignmentCentres[static_cast<std::size_t>(version)];
  for (int row : centres) {
    for (int column : centres) {
      const int last = centres.back();
      if ((row == 6 && column == 6) || (row == 6 && column == last) ||
          (row == last && column == 6)) {
        continue;
      }
      mark(row - 2, column - 2, 5, 5);
    }
  }
  if (version >= 7) {
    mark(0, size - 11, 6, 3);
    mark(size - 11, 0, 3, 6);
  }
  return function;
}

bool maskFlips(int mask, int i, int j) {  // i row, j column, as the standard writes them
  switch (mask) {
    case 0: return (i + j) % 2 == 0;
    case 1: return i % 2 == 0;
    case 2: return j % 3 == 0;
    case 3: return (i + j) % 3 == 0;
    case 4: return ((i / 2) + (j / 3)) % 2 == 0;
    case 5: return (i * j) % 2 + (i * j) % 3 == 0;
    case 6: return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default: return ((i * j) % 3 + (i + j) % 2) % 2 == 0;
  }
}

// The mask the symbol says it uses, or -1 when the two copies disagree or match no table entry.
int maskFromFormat(const Grid& grid) {
  const auto cells = formatCells(static_cast<int>(grid.size()));
  const std::string first = readCells(grid, cells[0]);
  if (readCells(grid, cells[1]) != first) return -1;
  for (int mask = 0; mask < 8; ++mask) {
    if (first == kFormatM[static_cast<std::size_t>(mask)]) return mask;
  }
  return -1;
}

// The same symbol under another mask: undo one mask, apply the other, rewrite the format bits.
Grid remask(const Grid& grid, int from, int to) {
  const int size = static_cast<int>(grid.size());
  const auto function = functionModules(versionOfSize(size));
  Grid result = grid;
  for (int i = 0; i < size; ++i) {
    for (int j = 0; j < size; ++j) {
      if (function[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]) continue;
      if (maskFlips(from, i, j) != maskFlips(to, i, j)) at(result, i, j) ^= 1;
    }
  }
  for (const auto& copy : formatCells(size)) {
    for (std::size_t k = 0; k < copy.size(); ++k) {
      at(result, copy[k].r, copy[k].c) = kFormatM[static_cast<std::size_t>(to)][k];
    }
  }
  return result;
}

// The penalty score again, this time from the row and column strings.
int referencePenalty(const Grid& grid) {
  const int size = static_cast<int>(grid.size());
  std::vector<std::string> lines = grid;
  for (int c = 0; c < size; ++c) {
    std::string column;
    for (int r = 0; r < size; ++r) column.push_back(at(grid, r, c));
    lines.push_back(column);
  }

  int penalty = 0;
  for (const std::string& line : lines) {
    for (std::size_t start = 0; start < line.size();) {
      std::size_t end = line.find_first_not_of(line[start], start);
      if (end == std::string::npos) end = line.size();
      if (end - start >= 5) penalty += 3 + static_cast<int>(end - start - 5);
      start = end;
    }

    // Dark runs n, 3n and n apart by light runs n, the whole bounded by light, with a light run
    // of four or more on at least one side; the line has four light modules beyond each end.
    std::string padded(4, '0');
    padded.append(line).append(4, '0');
    for (std::size_t n = 1; 7 * n <= line.size(); ++n) {
      std::string pattern(1, '0');
      pattern.append(n, '1').append(n, '0').append(3 * n, '1').append(n, '0').append(n, '1');
      pattern.push_back('0');
      for (std::size_t pos = padded.find(pattern); pos != std::string::npos;
           pos = padded.find(pattern, pos + 1)) {
        const std::size_t before = pos + 1 - (padded.find_last_not_of('0', pos) + 1);
        const std::size_t after = padded.find_first_not_of('0', pos + pattern.size() - 1);
        const std::size_t afterLength =
            (after == std::string::npos ? padded.size() : after) - (pos + pattern.size() - 1);
        if (before >= 4 || afterLength >= 4) penalty += 40;
      }
    }
  }

  for (int r = 0; r + 1 < size; ++r) {
    for (int c = 0; c + 1 < size; ++c) {
      const char colour = at(grid, r, c);
      if (at(grid, r + 1, c) == colour && at(grid, r, c + 1) == colour &&
          at(grid, r + 1, c + 1) == colour) {
        penalty += 3;
      }
    }
  }

  long long dark = 0;
  for (const std::string& row : grid) {
    for (char module : row) dark += module == '1' ? 1 : 0;
  }
  const long long total = static_cast<long long>(size) * size;
  const long long deviation = std::llabs(100 * dark - 50 * total);  // in hundredths of total
  int steps = 0;
  while (5 * (steps + 1) * total <= deviation) ++steps;
  return penalty + 10 * steps;
}

std::vector<std::uint8_t> toModules(const Grid& grid) {
  std::vector<std::uint8_t> modules;
  for (const std::string& row : grid) {
    for (char module : row) modules.push_back(module == '1' ? 1 : 0);
  }
  return modules;
}

// All eight masked forms of a symbol and the mask the reference penalty picks among them.
struct MaskSearch {
  std::array<Grid, 8> variants;
  std::array<int, 8> scores{};
  int best = 0;
};

MaskSearch searchMasks(const Grid& grid, int mask) {
  MaskSearch search;
  for (int k = 0; k < 8; ++k) {
    search.variants[static_cast<std::size_t>(k)] = remask(grid, mask, k);
    search.scores[static_cast<std::size_t>(k)] =
        referencePenalty(search.variants[static_cast<std::size_t>(k)]);
    if (search.scores[static_cast<std::size_t>(k)] <
        search.scores[static_cast<std::size_t>(search.best)])
      search.best = k;
  }
  return search;
}

// Varied bytes: ASCII, UTF-8 Japanese, control bytes and NUL, depending on the seed.
std::string sampleBytes(std::size_t length, int seed) {
  static const std::string kJapanese = "中継アドレスの設定";
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < length; ++i) {
    switch ((i + static_cast<std::size_t>(seed)) % 4) {
      case 0:
        bytes.push_back(static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(seed)) % 26));
        break;
      case 1:
        bytes.push_back(static_cast<char>((i * 53 + static_cast<std::size_t>(seed)) % 256));
        break;
      case 2:
        bytes.push_back(kJapanese[(i + static_cast<std::size_t>(seed)) % kJapanese.size()]);
        break;
      default: bytes.push_back(static_cast<char>('0' + i % 10)); break;
    }
  }
  return bytes;
}

void expectPattern(const Grid& grid, int top, int left, const std::vector<std::string>& pattern) {
  for (std::size_t r = 0; r < pattern.size(); ++r) {
    for (std::size_t c = 0; c < pattern[r].size(); ++c) {
      const int row = top + static_cast<int>(r);
      const int column = left + static_cast<int>(c);
      if (row < 0 || column < 0 || row >= static_cast<int>(grid.size()) ||
          column >= static_cast<int>(grid.size())) {
        continue;
      }
      ASSERT_EQ(at(grid, row, column), pattern[r][c]) << "module (" << row << ", " << column << ")";
    }
  }
}

// Finders with their separators, timing, alignment patterns and the dark module.
void expectFixedPatterns(const Grid& grid, int version) {
  const int size = static_cast<int>(grid.size());
  const std::vector<std::string> finderWithSeparator{"000000000", "011111110", "010000010",
                                                     "010111010", "010111010", "010111010",
                                                     "010000010", "011111110", "000000000"};
  expectPattern(grid, -1, -1, finderWithSeparator);
  expectPattern(grid, -1, size - 8, finderWithSeparator);
  expectPattern(grid, size - 8, -1, finderWithSeparator);

  for (int i = 8; i < size - 8; ++i) {
    const char expected = i % 2 == 0 ? '1' : '0';
    ASSERT_EQ(at(grid, 6, i), expected) << "horizontal timing " << i;
    ASSERT_EQ(at(grid, i, 6), expected) << "vertical timing " << i;
  }

  const std::vector<std::string> alignment{"11111", "10001", "10101", "10001", "11111"};
  const std::vector<int>& centres = kAlignmentCentres[static_cast<std::size_t>(version)];
  for (int row : centres) {
    for (int column : centres) {
      const int last = centres.back();
      if ((row == 6 && column == 6) || (row == 6 && column == last) ||
          (row == last && column == 6)) {
        continue;
      }
      expectPattern(grid, row - 2, column - 2, alignment);
    }
  }

  EXPECT_EQ(at(grid, size - 8, 8), '1') << "dark module";
}

TEST(QrCode, VersionFollowsInputLength) {
  struct Case {
    std::size_t length;
    int version;  // 0: the empty symbol
  };
  const Case cases[] = {
      {0, 1},   {14, 1},  {15, 2},   {26, 2},   {27, 3},  {42, 3},   {43, 4},  {62, 4},
      {63, 5},  {84, 5},  {85, 6},   {106, 6},  {107, 7}, {122, 7},  {123, 8}, {152, 8},
      {153, 9}, {180, 9}, {181, 10}, {213, 10}, {214, 0}, {1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    const std::string input = sampleBytes(c.length, 1);
    const QrCode code = encodeQr(input.data(), input.size());
    const int expectedSize = c.version == 0 ? 0 : 4 * c.version + 17;
    EXPECT_EQ(qr_detail::versionFor(c.length), c.version);
    ASSERT_EQ(code.size(), expectedSize);
    EXPECT_EQ(code.modules().size(),
              static_cast<std::size_t>(expectedSize) * static_cast<std::size_t>(expectedSize));
    EXPECT_EQ(encodeQr(std::string_view(input)).modules(), code.modules());
  }
  EXPECT_EQ(encodeQr(nullptr, 0).size(), 21);
}

TEST(QrCode, FormatAndVersionBitsMatchTheStandardTables) {
  for (int mask = 0; mask < 8; ++mask) {
    SCOPED_TRACE("mask " + std::to_string(mask));
    EXPECT_EQ(qr_detail::formatBits(mask),
              std::stoul(kFormatM[static_cast<std::size_t>(mask)], nullptr, 2));
  }
  for (int version = 7; version <= 10; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    EXPECT_EQ(qr_detail::versionBits(version),
              std::stoul(kVersionInfo[static_cast<std::size_t>(version - 7)], nullptr, 2));
  }
}

// Every version, full and part-full: fixed patterns, both format copies naming one mask, both
// version blocks, and the mask the reference penalty picks.
TEST(QrCode, SymbolsOfEveryVersionHaveTheStandardLayoutAndBestMask) {
  for (int version = 1; version <= 10; ++version) {
    const std::size_t full = static_cast<std::size_t>(kMaxBytes[static_cast<std::size_t>(version)]);
    const std::size_t partFull =
        (full + static_cast<std::size_t>(kMaxBytes[static_cast<std::size_t>(version - 1)])) / 2 + 1;
    for (const std::size_t length : {full, partFull}) {
      SCOPED_TRACE("version " + std::to_string(version) + ", length " + std::to_string(length));
      const std::string input = sampleBytes(length, version);
      const QrCode code = encodeQr(input);
      ASSERT_EQ(code.size(), 4 * version + 17);
      const Grid grid = toGrid(code);

      expectFixedPatterns(grid, version);
      const int mask = maskFromFormat(grid);
      ASSERT_NE(mask, -1) << "format copies disagree or name no level M mask";
      if (version >= 7) {
        const auto blocks = readVersionInfo(grid);
        EXPECT_EQ(blocks[0], kVersionInfo[static_cast<std::size_t>(version - 7)]);
        EXPECT_EQ(blocks[1], kVersionInfo[static_cast<std::size_t>(version - 7)]);
      }

      const MaskSearch search = searchMasks(grid, mask);
      EXPECT_EQ(mask, search.best);
      for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE("mask " + std::to_string(k));
        const Grid& variant = search.variants[static_cast<std::size_t>(k)];
        EXPECT_EQ(toGrid(qr_detail::encodeWithMask(input, k)), variant);
        EXPECT_EQ(qr_detail::penaltyScore(code.size(), toModules(variant)),
                  search.scores[static_cast<std::size_t>(k)]);
      }
    }
  }
}

// Whole matrices from an independent encoder, under all eight masks, and the automatic choice.
TEST(QrCode, MatchesIndependentReferenceSymbols) {
  for (const qr_test::ReferenceSymbol& reference : qr_test::referenceSymbols()) {
    SCOPED_TRACE(reference.name);
    const Grid grid(reference.rows.begin(), reference.rows.end());
    ASSERT_EQ(grid.size(), static_cast<std::size_t>(4 * reference.version + 17));
    ASSERT_EQ(maskFromFormat(grid), reference.mask);

    const MaskSearch search = searchMasks(grid, reference.mask);
    for (int k = 0; k < 8; ++k) {
      SCOPED_TRACE("mask " + std::to_string(k));
      EXPECT_EQ(toGrid(qr_detail::encodeWithMask(reference.input, k)),
                search.variants[static_cast<std::size_t>(k)]);
    }
    EXPECT_EQ(toGrid(encodeQr(reference.input)),
              search.variants[static_cast<std::size_t>(search.best)]);
  }
}

// Scores worked out by hand. Rows are repeated, so every column is one colour and 2 × 2 squares
// come from equal neighbours within the row.
TEST(QrPenalty, HandWorkedMatrices) {
  struct Case {
    const char* name;
    std::string row;
    int expected;
  };
  const Case cases[] = {
      // Each row: a finder-like core ending at both edges, the margin supplying the light runs:
      // 40. Columns: 7 runs of 7 (5 each). Squares: 2 pairs × 6 = 12 (3 each). 35 dark of 49:
      // |700 − 490| ÷ 49 = 4 steps.  7 × 40 + 35 + 36 + 40.
      {"finder-like at both edges", "1011101", 391},
      // Core 2:2:6:2:2 with light runs of only 3 on each side: no finder-like penalty. Rows: run
      // of 6 (4 each). Columns: 22 runs of 22 (20 each). Squares: 13 pairs × 21. Balance 12/22.
      {"core without a 4-module light run", "1000110011111100110001",
       22 * 4 + 22 * 20 + 13 * 21 * 3},
      // The same core with four light modules and the margin on both sides: 40 per row once.
      {"core with light runs on both sides", "0000110011111100110000",
       22 * (4 + 40) + 22 * 20 + 15 * 21 * 3},
      // Light runs of exactly 4 and 3 around the core: 4 is enough, whatever n is. Squares: 14
      // pairs × 22; columns: 23 runs of 23 (21 each); 12 dark per row of 23 is within 5 %.
      {"light run of exactly four on one side", "10000110011111100110001",
       23 * (4 + 40) + 23 * 21 + 14 * 22 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Grid grid(c.row.size(), c.row);
    EXPECT_EQ(qr_detail::penaltyScore(static_cast<int>(grid.size()), toModules(grid)), c.expected);
    EXPECT_EQ(referencePenalty(grid), c.expected);
  }
}

TEST(QrPenalty, EqualScoresChooseTheLowerMask) {
  struct Case {
    std::array<int, 8> scores;
    int expected;
  };
  const Case cases[] = {
      {{500, 400, 400, 450, 401, 400, 600, 700}, 1},
      {{300, 300, 300, 300, 300, 300, 300, 300}, 0},
      {{900, 800, 700, 600, 500, 400, 300, 300}, 6},
      {{100, 200, 300, 400, 500, 600, 700, 100}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qr_detail::chooseMask(c.scores), c.expected);
  }

  // Real inputs whose best score is shared by two or three masks.
  struct Tie {
    const char* input;
    int expected;
  };
  const Tie ties[] = {{"nljhf", 0},
                      {"ananan", 5},
                      {"abcdefghijklmnopqrstuv", 2},
                      {"nljhfdbzxvtrpnljhfdbzxvtrpn", 3}};
  for (const Tie& tie : ties) {
    SCOPED_TRACE(tie.input);
    const Grid grid = toGrid(encodeQr(tie.input));
    const MaskSearch search = searchMasks(grid, maskFromFormat(grid));
    int sharing = 0;
    for (int score : search.scores)
      sharing += score == search.scores[static_cast<std::size_t>(search.best)] ? 1 : 0;
    ASSERT_GE(sharing, 2) << "no tie: pick another input";
    EXPECT_EQ(search.best, tie.expected);
    EXPECT_EQ(maskFromFormat(grid), tie.expected);
  }
}

}  // namespace
}  // namespace dorivo
