#include "config/settings_repair.h"

#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "config/tools.h"
#include "config/user_errors.h"
#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

// A value read from damaged text. Containers cut off by the end of the text hold what came
// before the cut; a string or number cut off is Bad and is never used.
struct LooseMember;

struct Loose {
  enum class Kind { Bad, Null, Bool, Number, String, Object, Array };
  Kind kind = Kind::Bad;
  bool flag = false;
  std::string text;  // String: decoded UTF-8 (may be invalid); Number: as written
  // A struct rather than a pair: a vector may hold a type not yet complete, a pair may not.
  std::vector<LooseMember> members;  // names unique: a repeat replaces
  std::vector<Loose> items;

  const Loose* member(std::string_view name) const;
};

struct LooseMember {
  std::string name;
  Loose value;
};

const Loose* Loose::member(std::string_view name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

constexpr int kMaxDepth = 32;

// A forgiving reader of JSON-like bytes. It stops for good at the first byte it can't place
// (`stopped`), so that nothing after the damage is guessed at.
class LooseReader {
 public:
  explicit LooseReader(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  Loose readDocument() {
    Loose value = readValue(0);
    skipSpace();
    if (pos_ != text_.size()) stopped_ = true;
    return value;
  }

  // Whether everything was read as it stood: no cut-off container and no stop.
  bool complete() const { return !stopped_ && !cut_; }

 private:
  bool atEnd() const { return pos_ >= text_.size(); }

  // Whitespace and the comments people add when they edit by hand.
  void skipSpace() {
    while (!atEnd()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        const std::size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (text_.substr(pos_, 2) == "/*") {
        const std::size_t end = text_.find("*/", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  Loose bad() {
    stopped_ = true;
    return Loose{};
  }

  Loose readValue(int depth) {
    skipSpace();
    if (atEnd()) {
      cut_ = true;
      return Loose{};
    }
    if (depth >= kMaxDepth) return bad();
    const char c = text_[pos_];
    if (c == '{') return readObject(depth);
    if (c == '[') return readArray(depth);
    if (c == '"') return readString();
    if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
    for (const auto& [word, kind, flag] : {std::tuple{std::string_view("true"), Loose::Kind::Bool, true},
                                           std::tuple{std::string_view("false"), Loose::Kind::Bool, false},
                                           std::tuple{std::string_view("null"), Loose::Kind::Null, false}}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        Loose value;
        value.kind = kind;
        value.flag = flag;
        return value;
      }
      if (word.starts_with(text_.substr(pos_))) {  // cut off inside the word
        cut_ = true;
        pos_ = text_.size();
        return Loose{};
      }
    }
    return bad();
  }

  Loose readNumber() {
    const std::size_t start = pos_;
    while (!atEnd()) {
      const char c = text_[pos_];
      if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
      ++pos_;
    }
    Loose value;
    if (atEnd()) {
      cut_ = true;  // the last digits may be missing
      return value;
    }
    value.kind = Loose::Kind::Number;
    value.text = std::string(text_.substr(start, pos_ - start));
    return value;
  }

  Loose readString() {
    ++pos_;  // the opening quote
    Loose value;
    std::string out;
    while (!atEnd()) {
      const char c = text_[pos_++];
      if (c == '"') {
        value.kind = Loose::Kind::String;
        value.text = std::move(out);
        return value;
      }
      if (c == '\n') break;  // a quote left out: the string can't be trusted
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (atEnd()) break;
      const char escape = text_[pos_++];
      switch (escape) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          // Only what the members Dorivo keeps can hold: ASCII. Anything else spoils the string.
          if (text_.size() - pos_ < 4) {
            pos_ = text_.size();
            break;
          }
          unsigned unit = 0;
          bool ok = true;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            unit <<= 4;
            if (h >= '0' && h <= '9') unit |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') unit |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') unit |= static_cast<unsigned>(h - 'A' + 10);
            else ok = false;
          }
          out.push_back(ok && unit < 0x80 ? static_cast<char>(unit) : '\xff');
          break;
        }
        default: out.push_back('\xff');  // an unknown escape: not a valid name or value
      }
    }
    cut_ = cut_ || atEnd();
    stopped_ = stopped_ || !atEnd();
    pos_ = text_.size();
    return Loose{};
  }

  // Commas are optional separators here: "a, , b," and "a b" read as two members.
  Loose readObject(int depth) {
    ++pos_;
    Loose object;
    object.kind = Loose::Kind::Object;
    for (;;) {
      skipSpace();
      if (atEnd()) {
        cut_ = true;  // a missing closing brace at the end
        return object;
      }
      const char c = text_[pos_];
      if (c == '}') {
        ++pos_;
        return object;
      }
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c != '"') {
        stopped_ = true;
        return object;
      }
      Loose name = readString();
      if (name.kind != Loose::Kind::String) return object;
      skipSpace();
      if (atEnd()) {
        cut_ = true;
        return object;
      }
      if (text_[pos_] != ':') {
        stopped_ = true;
        return object;
      }
      ++pos_;
      Loose value = readValue(depth + 1);
      // A container cut short still holds its whole members; a broken scalar holds nothing.
      if (value.kind != Loose::Kind::Bad) put(object, std::move(name.text), std::move(value));
      if (stopped_ || atEnd()) {
        if (atEnd() && !stopped_) cut_ = true;
        return object;
      }
    }
  }

  Loose readArray(int depth) {
    ++pos_;
    Loose array;
    array.kind = Loose::Kind::Array;
    for (;;) {
      skipSpace();
      if (atEnd()) {
        cut_ = true;
        return array;
      }
      const char c = text_[pos_];
      if (c == ']') {
        ++pos_;
        return array;
      }
      if (c == ',') {
        ++pos_;
        continue;
      }
      Loose value = readValue(depth + 1);
      if (value.kind != Loose::Kind::Bad) array.items.push_back(std::move(value));
      if (stopped_ || atEnd()) return array;
    }
  }

  // The last of repeated members wins, as a person editing by hand expects of the lower one.
  static void put(Loose& object, std::string name, Loose value) {
    for (auto& [key, old] : object.members) {
      if (key == name) {
        old = std::move(value);
        return;
      }
    }
    object.members.push_back(LooseMember{std::move(name), std::move(value)});
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool stopped_ = false;
  bool cut_ = false;
};

// A port as the strict reader takes it: digits only, 1024..65535. A number written as a string
// ("47830") is taken too, since its meaning is plain.
bool loosePort(const Loose* value, int& port) {
  if (value == nullptr) return false;
  if (value->kind != Loose::Kind::Number && value->kind != Loose::Kind::String) return false;
  const std::string& digits = value->text;
  if (digits.empty() || digits.size() > 5 || digits[0] == '0') return false;
  int number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < 1024 || number > 65535) return false;
  port = number;
  return true;
}

bool isKeyText(const std::string& text) {
  constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz234567";
  if (text.size() != 16) return false;
  for (char c : text) {
    if (alphabet.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// The value written back as strict JSON, so that the hotkey reader judges it by its own rules.
std::string strictJson(const Loose& value) {
  switch (value.kind) {
    case Loose::Kind::Null: return "null";
    case Loose::Kind::Bool: return value.flag ? "true" : "false";
    case Loose::Kind::Number: return value.text;
    case Loose::Kind::String: return jsonQuote(value.text);
    case Loose::Kind::Array: {
      std::string out = "[";
      for (const Loose& item : value.items) {
        if (out.size() > 1) out += ',';
        out += strictJson(item);
      }
      return out + "]";
    }
    case Loose::Kind::Object: {
      std::string out = "{";
      for (const auto& [name, member] : value.members) {
        if (out.size() > 1) out += ',';
        out += jsonQuote(name) + ":" + strictJson(member);
      }
      return out + "}";
    }
    case Loose::Kind::Bad: break;
  }
  return "!";
}

bool looseHotKey(const Loose& value, HotKey& hotKey) {
  if (value.kind != Loose::Kind::Object) return false;
  try {
    const std::u16string text = toWide(strictJson(value));
    JsonReader reader(text);
    hotKey = readHotKey(reader);
    reader.expectEnd();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void salvageTools(const Loose* tools, SalvagedSettings& out) {
  if (tools == nullptr || tools->kind != Loose::Kind::Object) return;
  out.toolsKept = true;
  for (const auto& [id, entry] : tools->members) {
    const Loose* enabled = entry.kind == Loose::Kind::Object ? entry.member("enabled") : nullptr;
    if (isToolId(id) && enabled != nullptr && enabled->kind == Loose::Kind::Bool) {
      out.settings.tools[id] = enabled->flag;
    } else {
      ++out.toolsDropped;
    }
  }
}

void salvageKeys(const Loose* keys, SalvagedSettings& out) {
  if (keys == nullptr) return;
  if (keys->kind != Loose::Kind::Object) {
    ++out.keysDropped;
    return;
  }
  for (const auto& [tool, actions] : keys->members) {
    if (!isToolId(tool) || actions.kind != Loose::Kind::Object) {
      out.keysDropped += actions.kind == Loose::Kind::Object ? actions.members.size() : 1;
      continue;
    }
    for (const auto& [action, value] : actions.members) {
      HotKey hotKey;
      if (isActionId(action) && looseHotKey(value, hotKey)) {
        out.settings.keys[ActionRef{tool, action}] = hotKey;
      } else {
        ++out.keysDropped;
      }
    }
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += "、";
    text += part;
  }
  return text;
}

}  // namespace

SalvagedSettings salvageSettings(std::string_view bytes) {
  SalvagedSettings out;
  LooseReader reader(bytes);
  const Loose document = reader.readDocument();
  out.complete = reader.complete();
  if (document.kind != Loose::Kind::Object) return out;

  if (const Loose* key = document.member("key");
      key != nullptr && key->kind == Loose::Kind::String && isKeyText(key->text)) {
    out.settings.key = key->text;
    out.keyKept = true;
  }
  out.portKept = loosePort(document.member("port"), out.settings.port);
  out.lanPortKept = loosePort(document.member("lanPort"), out.settings.lanPort);
  // Left out of a whole file, the LAN port simply has its default, as the strict reader says.
  if (document.member("lanPort") == nullptr && out.complete) out.lanPortKept = true;
  salvageTools(document.member("tools"), out);
  salvageKeys(document.member("keys"), out);
  return out;
}

std::string repairNoticeText(const SalvagedSettings& salvaged, const Settings& settings,
                             const std::filesystem::path& backup) {
  std::vector<std::string> kept;
  std::vector<std::string> reset;
  (salvaged.keyKept ? kept : reset).emplace_back("合い言葉");
  (salvaged.portKept ? kept : reset).push_back("ポート（" + std::to_string(settings.port) + "）");
  (salvaged.lanPortKept ? kept : reset)
      .push_back("LAN のポート（" + std::to_string(settings.lanPort) + "）");
  if (salvaged.toolsKept && !salvaged.settings.tools.empty()) {
    kept.push_back("道具の入・切（" + std::to_string(salvaged.settings.tools.size()) + " 件）");
  }
  if (!salvaged.toolsKept || salvaged.toolsDropped > 0) reset.emplace_back("道具の入・切（入に戻しました）");
  if (!salvaged.settings.keys.empty()) {
    kept.push_back("キーの登録（" + std::to_string(salvaged.settings.keys.size()) + " 件）");
  }
  if (salvaged.keysDropped > 0) {
    reset.push_back("キーの登録 " + std::to_string(salvaged.keysDropped) + " 件（外しました）");
  } else if (!salvaged.complete && salvaged.settings.keys.empty()) {
    reset.emplace_back("キーの登録（読めた分はありません）");
  }

  const bool nothingKept = !salvaged.keyKept && !salvaged.portKept && salvaged.settings.tools.empty() &&
                           salvaged.settings.keys.empty();
  std::string text = nothingKept
                         ? "settings.json が壊れていて読めなかったので、新しい設定で起動しました。"
                         : "settings.json が壊れていたので、読めたところを使って起動しました。";
  if (!kept.empty() && !nothingKept) text += "\n残したもの: " + joined(kept);
  if (!reset.empty() && !nothingKept) text += "\n新しくしたもの: " + joined(reset);
  if (!salvaged.keyKept || !salvaged.portKept) {
    text += "\nOBS に貼った住所は使えなくなりました。設定の窓の「道具」で住所をコピーして、OBS に貼り直してください。";
  }
  if (salvaged.keysDropped > 0 || (!salvaged.complete && salvaged.settings.keys.empty())) {
    text += "\n外れたキーは、設定の窓の「キー」で登録し直せます。";
  }
  text += "\n\n壊れたファイルはここに残してあります: " + pathText(backup);
  return text;
}

}  // namespace dorivo
