#include "qr/qr_code.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace dorivo {
namespace {

// Level M of the standard's error-correction table, versions 1 to 10.
struct VersionCapacity {
  int dataCodewords;
  int eccPerBlock;
  int blocks;
};

constexpr std::array<VersionCapacity, 11> kCapacity{{
    {0, 0, 0},  // no version 0
    {16, 10, 1},
    {28, 16, 1},
    {44, 26, 1},
    {64, 18, 2},
    {86, 24, 2},
    {108, 16, 4},
    {124, 18, 4},
    {154, 22, 4},
    {182, 22, 5},
    {216, 26, 5},
}};

constexpr int kFormatGenerator = 0x537;
constexpr int kFormatXorMask = 0x5412;
constexpr int kVersionGenerator = 0x1F25;
constexpr int kLevelMBits = 0b00;

// The matrix while it is built: modules plus the map of function modules that data placement and
// masking leave alone.
class Matrix {
 public:
  explicit Matrix(int size)
      : size_(size),
        modules_(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0),
        function_(modules_.size(), 0) {}

  int size() const { return size_; }
  bool inside(int row, int column) const {
    return row >= 0 && row < size_ && column >= 0 && column < size_;
  }
  bool dark(int row, int column) const { return modules_[index(row, column)] != 0; }
  bool isFunction(int row, int column) const { return function_[index(row, column)] != 0; }

  void setFunction(int row, int column, bool isDark) {
    modules_[index(row, column)] = isDark ? 1 : 0;
    function_[index(row, column)] = 1;
  }
  void set(int row, int column, bool isDark) { modules_[index(row, column)] = isDark ? 1 : 0; }
  void flip(int row, int column) { modules_[index(row, column)] ^= 1; }

  const std::vector<std::uint8_t>& modules() const { return modules_; }
  std::vector<std::uint8_t> takeModules() && { return std::move(modules_); }

 private:
  std::size_t index(int row, int column) const {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(size_) +
           static_cast<std::size_t>(column);
  }

  int size_;
  std::vector<std::uint8_t> modules_;
  std::vector<std::uint8_t> function_;
};

bool bit(std::uint32_t value, int i) { return ((value >> i) & 1U) != 0; }

// Remainder of value × x^degree divided by the generator, over GF(2).
std::uint32_t bchRemainder(std::uint32_t value, std::uint32_t generator, int degree) {
  std::uint32_t remainder = value << degree;
  for (int i = 31; i >= degree; --i) {
    if (bit(remainder, i)) remainder ^= generator << (i - degree);
  }
  return remainder;
}

// GF(256) with the reduction polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D).
std::uint8_t gfMultiply(std::uint8_t x, std::uint8_t y) {
  int product = 0;
  for (int i = 7; i >= 0; --i) {
    product = (product << 1) ^ ((product >> 7) * 0x11D);
    if (((y >> i) & 1) != 0) product ^= x;
  }
  return static_cast<std::uint8_t>(product);
}

// Coefficients of the product of (x − 2^i) for i = 0 to degree − 1, highest power first, the
// leading 1 left out.
std::vector<std::uint8_t> reedSolomonGenerator(int degree) {
  std::vector<std::uint8_t> coefficients(static_cast<std::size_t>(degree), 0);
  coefficients.back() = 1;  // start from the polynomial 1
  std::uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    // Multiply the current polynomial by (x − root); subtraction is XOR in GF(256).
    for (std::size_t j = 0; j < coefficients.size(); ++j) {
      coefficients[j] = gfMultiply(coefficients[j], root);
      if (j + 1 < coefficients.size()) coefficients[j] ^= coefficients[j + 1];
    }
    root = gfMultiply(root, 0x02);
  }
  return coefficients;
}

// The remainder of data × x^degree divided by the generator: the block's error-correction
// codewords.
std::vector<std::uint8_t> reedSolomonRemainder(const std::vector<std::uint8_t>& data,
                                               const std::vector<std::uint8_t>& generator) {
  std::vector<std::uint8_t> remainder(generator.size(), 0);
  for (std::uint8_t codeword : data) {
    std::uint8_t factor = codeword ^ remainder.front();
    remainder.erase(remainder.begin());
    remainder.push_back(0);
    for (std::size_t i = 0; i < remainder.size(); ++i) {
      remainder[i] ^= gfMultiply(generator[i], factor);
    }
  }
  return remainder;
}

class BitWriter {
 public:
  void append(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back(bit(value, i));
  }
  std::size_t length() const { return bits_.size(); }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> packed(bits_.size() / 8, 0);
    for (std::size_t i = 0; i < packed.size() * 8; ++i) {
      if (bits_[i]) packed[i / 8] |= static_cast<std::uint8_t>(0x80U >> (i % 8));
    }
    return packed;
  }

 private:
  std::vector<bool> bits_;
};

std::vector<std::uint8_t> dataCodewords(std::string_view data, int version) {
  const int capacityBytes = kCapacity[static_cast<std::size_t>(version)].dataCodewords;
  const std::size_t capacityBits = static_cast<std::size_t>(capacityBytes) * 8;

  BitWriter writer;
  writer.append(0b0100, 4);  // byte mode
  writer.append(static_cast<std::uint32_t>(data.size()), version <= 9 ? 8 : 16);
  for (char c : data) writer.append(static_cast<unsigned char>(c), 8);

  // Terminator of up to four zero bits, then zero bits to the next byte boundary.
  writer.append(0, static_cast<int>(std::min(writer.length() + 4, capacityBits) - writer.length()));
  writer.append(0, static_cast<int>((8 - writer.length() % 8) % 8));

  // Pad with alternating bytes until data capacity is reached.
  std::vector<std::uint8_t> codewords = writer.bytes();
  for (std::uint8_t pad = 0xEC; codewords.size() < static_cast<std::size_t>(capacityBytes);
       pad ^= 0xEC ^ 0x11) {
    codewords.push_back(pad);
  }
  return codewords;
}

// Splits the data into blocks, adds each block's error correction and interleaves the lot.
std::vector<std::uint8_t> finalSequence(const std::vector<std::uint8_t>& data, int version) {
  const VersionCapacity& capacity = kCapacity[static_cast<std::size_t>(version)];
  const std::size_t blockCount = static_cast<std::size_t>(capacity.blocks);
  const std::size_t shortLength = data.size() / blockCount;
  const std::size_t shortBlocks = blockCount - data.size() % blockCount;
  const std::vector<std::uint8_t> generator = reedSolomonGenerator(capacity.eccPerBlock);

  std::vector<std::vector<std::uint8_t>> dataBlocks;
  std::vector<std::vector<std::uint8_t>> eccBlocks;
  std::size_t offset = 0;
  for (std::size_t b = 0; b < blockCount; ++b) {
    const std::size_t length = shortLength + (b < shortBlocks ? 0 : 1);
    dataBlocks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(offset),
                            data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    eccBlocks.push_back(reedSolomonRemainder(dataBlocks.back(), generator));
    offset += length;
  }

  // Interleave: position 0 of every block, then position 1, skipping blocks already used up.
  std::vector<std::uint8_t> sequence;
  for (const auto* blocks : {&dataBlocks, &eccBlocks}) {
    const std::size_t longest = blocks->back().size();
    for (std::size_t i = 0; i < longest; ++i) {
      for (const std::vector<std::uint8_t>& block : *blocks) {
        if (i < block.size()) sequence.push_back(block[i]);
      }
    }
  }
  return sequence;
}

void drawFormatBits(Matrix& matrix, int mask) {
  const std::uint32_t bits = qr_detail::formatBits(mask);
  const int size = matrix.size();

  // First copy, around the top-left finder pattern.
  for (int i = 0; i <= 5; ++i) matrix.setFunction(i, 8, bit(bits, i));
  matrix.setFunction(7, 8, bit(bits, 6));
  matrix.setFunction(8, 8, bit(bits, 7));
  matrix.setFunction(8, 7, bit(bits, 8));
  for (int i = 9; i < 15; ++i) matrix.setFunction(8, 14 - i, bit(bits, i));

  // Second copy, split between the top-right and bottom-left finder patterns.
  for (int i = 0; i < 8; ++i) matrix.setFunction(8, size - 1 - i, bit(bits, i));
  for (int i = 8; i < 15; ++i) matrix.setFunction(size - 15 + i, 8, bit(bits, i));

  // The dark module sits among the second copy and is always dark.
  matrix.setFunction(size - 8, 8, true);
}

void drawFinder(Matrix& matrix, int centreRow, int centreColumn) {
  for (int dr = -4; dr <= 4; ++dr) {
    for (int dc = -4; dc <= 4; ++dc) {
      const int row = centreRow + dr;
      const int column = centreColumn + dc;
      if (!matrix.inside(row, column)) continue;
      const int distance = std::max(std::abs(dr), std::abs(dc));
      // The light ring at distance 4 is the separator.
      matrix.setFunction(row, column, distance != 2 && distance != 4);
    }
  }
}

void drawAlignment(Matrix& matrix, int centreRow, int centreColumn) {
  for (int dr = -2; dr <= 2; ++dr) {
    for (int dc = -2; dc <= 2; ++dc) {
      matrix.setFunction(centreRow + dr, centreColumn + dc,
                         std::max(std::abs(dr), std::abs(dc)) != 1);
    }
  }
}

void drawFunctionPatterns(Matrix& matrix, int version) {
  const int size = matrix.size();

  for (int i = 0; i < size; ++i) {
    matrix.setFunction(6, i, i % 2 == 0);
    matrix.setFunction(i, 6, i % 2 == 0);
  }

  drawFinder(matrix, 3, 3);
  drawFinder(matrix, 3, size - 4);
  drawFinder(matrix, size - 4, 3);

  // For versions 1 to 10 the standard's alignment centres are 6, the middle (from version 7) and
  // size − 7, in every combination that does not land on a finder pattern.
  if (version >= 2) {
    std::vector<int> positions{6};
    if (version >= 7) positions.push_back(size / 2);
    positions.push_back(size - 7);
    for (int row : positions) {
      for (int column : positions) {
        const bool onFinder = (row == 6 && column == 6) || (row == 6 && column == size - 7) ||
                              (row == size - 7 && column == 6);
        if (!onFinder) drawAlignment(matrix, row, column);
      }
    }
  }

  drawFormatBits(matrix, 0);  // reserves the modules; the chosen mask rewrites them

  if (version >= 7) {
    const std::uint32_t bits = qr_detail::versionBits(version);
    for (int i = 0; i < 18; ++i) {
      matrix.setFunction(i / 3, size - 11 + i % 3, bit(bits, i));
      matrix.setFunction(size - 11 + i % 3, i / 3, bit(bits, i));
    }
  }

  matrix.setFunction(size - 8, 8, true);
}

// Zig-zag through column pairs from the right, skipping the vertical timing column.
void placeData(Matrix& matrix, const std::vector<std::uint8_t>& sequence) {
  const int size = matrix.size();
  const std::size_t totalBits = sequence.size() * 8;
  std::size_t next = 0;
  bool upwards = true;
  for (int right = size - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    for (int step = 0; step < size; ++step) {
      const int row = upwards ? size - 1 - step : step;
      for (int column : {right, right - 1}) {
        if (matrix.isFunction(row, column)) continue;
        // Remainder modules past the last codeword stay light.
        const bool isDark = next < totalBits && ((sequence[next / 8] >> (7 - next % 8)) & 1) != 0;
        matrix.set(row, column, isDark);
        ++next;
      }
    }
    upwards = !upwards;
  }
}

bool maskCondition(int mask, int r, int c) {
  switch (mask) {
    case 0: return (r + c) % 2 == 0;
    case 1: return r % 2 == 0;
    case 2: return c % 3 == 0;
    case 3: return (r + c) % 3 == 0;
    case 4: return (r / 2 + c / 3) % 2 == 0;
    case 5: return (r * c) % 2 + (r * c) % 3 == 0;
    case 6: return ((r * c) % 2 + (r * c) % 3) % 2 == 0;
    default: return ((r + c) % 2 + (r * c) % 3) % 2 == 0;
  }
}

Matrix applyMask(const Matrix& unmasked, int mask) {
  Matrix masked = unmasked;
  for (int r = 0; r < masked.size(); ++r) {
    for (int c = 0; c < masked.size(); ++c) {
      if (!masked.isFunction(r, c) && maskCondition(mask, r, c)) masked.flip(r, c);
    }
  }
  drawFormatBits(masked, mask);
  return masked;
}

// Scores one row or column, read through `at(i)` for i = 0 to size − 1.
template <typename At>
int linePenalty(int size, At at) {
  constexpr int kMargin = 4;
  int penalty = 0;

  // Runs of five or more of one colour.
  int runLength = 0;
  for (int i = 0; i < size; ++i) {
    runLength = (i > 0 && at(i) == at(i - 1)) ? runLength + 1 : 1;
    if (runLength == 5) penalty += 3;
    if (runLength > 5) penalty += 1;
  }

  // Run lengths with a light margin at both ends; light runs sit at the even indexes.
  std::vector<int> runs{kMargin};
  bool runDark = false;
  for (int i = 0; i < size; ++i) {
    if (at(i) == runDark) {
      ++runs.back();
    } else {
      runs.push_back(1);
      runDark = !runDark;
    }
  }
  if (runDark) {
    runs.push_back(kMargin);
  } else {
    runs.back() += kMargin;
  }

  // A dark-light-dark-light-dark 1:1:3:1:1 core with four light modules on one side.
  for (std::size_t w = 0; w + 6 < runs.size(); w += 2) {
    const int n = runs[w + 1];
    const bool core =
        runs[w + 2] == n && runs[w + 3] == 3 * n && runs[w + 4] == n && runs[w + 5] == n;
    if (core && (runs[w] >= 4 || runs[w + 6] >= 4)) penalty += 40;
  }
  return penalty;
}

// Everything up to masking: function patterns and the placed data, or an empty matrix when the
// input is too long.
Matrix unmaskedSymbol(std::string_view data) {
  const int version = qr_detail::versionFor(data.size());
  if (version == 0) return Matrix(0);
  Matrix matrix(4 * version + 17);
  drawFunctionPatterns(matrix, version);
  placeData(matrix, finalSequence(dataCodewords(data, version), version));
  return matrix;
}

}  // namespace

QrCode::QrCode(int size, std::vector<std::uint8_t> modules)
    : size_(size), modules_(std::move(modules)) {}

namespace qr_detail {

int versionFor(std::size_t length) {
  for (int version = kQrMinVersion; version <= kQrMaxVersion; ++version) {
    // The byte-mode header (4 + 8 or 4 + 16 bits) rounded up to whole bytes.
    const int headerBytes = version <= 9 ? 2 : 3;
    if (length + static_cast<std::size_t>(headerBytes) <=
        static_cast<std::size_t>(kCapacity[static_cast<std::size_t>(version)].dataCodewords)) {
      return version;
    }
  }
  return 0;
}

std::uint32_t formatBits(int mask) {
  const std::uint32_t data = (kLevelMBits << 3) | static_cast<std::uint32_t>(mask);
  return ((data << 10) | bchRemainder(data, kFormatGenerator, 10)) ^ kFormatXorMask;
}

std::uint32_t versionBits(int version) {
  const std::uint32_t data = static_cast<std::uint32_t>(version);
  return (data << 12) | bchRemainder(data, kVersionGenerator, 12);
}

int penaltyScore(int size, const std::vector<std::uint8_t>& modules) {
  const auto at = [&](int row, int column) {
    return modules[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) +
                   static_cast<std::size_t>(column)] != 0;
  };

  int penalty = 0;
  for (int line = 0; line < size; ++line) {
    penalty += linePenalty(size, [&](int i) { return at(line, i); });
    penalty += linePenalty(size, [&](int i) { return at(i, line); });
  }

  // 2 × 2 squares of one colour, overlapping ones counted separately.
  for (int r = 0; r + 1 < size; ++r) {
    for (int c = 0; c + 1 < size; ++c) {
      const bool colour = at(r, c);
      if (at(r, c + 1) == colour && at(r + 1, c) == colour && at(r + 1, c + 1) == colour) {
        penalty += 3;
      }
    }
  }

  // Balance: 10 points for every full 5 % step away from half dark.
  const long long total = static_cast<long long>(size) * size;
  const long long darkCount = std::count(modules.begin(), modules.end(), std::uint8_t{1});
  penalty += static_cast<int>(10 * (std::llabs(20 * darkCount - 10 * total) / total));
  return penalty;
}

int chooseMask(const std::array<int, 8>& scores) {
  // min_element keeps the first of equal scores, so ties go to the lower mask number.
  return static_cast<int>(std::min_element(scores.begin(), scores.end()) - scores.begin());
}

QrCode encodeWithMask(std::string_view data, int mask) {
  Matrix unmasked = unmaskedSymbol(data);
  if (unmasked.size() == 0) return QrCode();
  Matrix masked = applyMask(unmasked, mask);
  return QrCode(masked.size(), std::move(masked).takeModules());
}

}  // namespace qr_detail

QrCode encodeQr(std::string_view data) {
  const Matrix unmasked = unmaskedSymbol(data);
  if (unmasked.size() == 0) return QrCode();

  // Try all eight masks and keep the one the penalty score likes best.
  std::array<int, 8> scores{};
  for (int mask = 0; mask < 8; ++mask) {
    const Matrix masked = applyMask(unmasked, mask);
    scores[static_cast<std::size_t>(mask)] =
        qr_detail::penaltyScore(masked.size(), masked.modules());
  }
  Matrix best = applyMask(unmasked, qr_detail::chooseMask(scores));
  return QrCode(best.size(), std::move(best).takeModules());
}

QrCode encodeQr(const char* data, std::size_t size) {
  return encodeQr(std::string_view(data, size));
}

}  // namespace dorivo
