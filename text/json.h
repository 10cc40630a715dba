#pragma once
// The schema-directed JSON reader (a cursor over UTF-16 text) and the string quoter for writing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace dorivo {

// The only exception the reader throws; its message is always "JSON の形が不正です".
class JsonError : public std::runtime_error {
 public:
  JsonError();
};

// A cursor over UTF-16 text it does not own. One thread; no state beyond the position.
class JsonReader {
 public:
  JsonReader(const char16_t* text, std::size_t size) : text_(text), size_(size) {}
  explicit JsonReader(std::u16string_view text) : JsonReader(text.data(), text.size()) {}

  char16_t peek();                 // next code unit after whitespace, 0 at the end
  bool accept(char16_t c);
  void expect(char16_t c);
  void expectEnd();
  void expectLiteral(std::u16string_view word);
  std::u16string readString();
  bool readBool();
  std::uint32_t readUnsigned();
  void skipValue(int depth);
  // Calls handler(key) once per member, positioned before the member's value, which the handler
  // must consume. Duplicate keys throw.
  void readObject(const std::function<void(const std::u16string& key)>& handler);

  std::size_t position() const { return pos_; }

 private:
  void skipWhitespace();
  void skipNumber();

  const char16_t* text_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The JSON string literal for UTF-8 text, quotes included: control bytes as \u00xx (lowercase),
// '"' and '\' escaped, every other byte unchanged.
std::string jsonQuote(const char* data, std::size_t size);
inline std::string jsonQuote(std::string_view text) { return jsonQuote(text.data(), text.size()); }

}  // namespace dorivo
