#include "config/settings_repair.h"

#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <unordered_map>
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
  Loose* member(std::string_view name) {
    return const_cast<Loose*>(static_cast<const Loose*>(this)->member(name));
  }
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
  bool complete() const { return !stopped_ && !cut_ && !garbled_; }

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

  // A value that runs on into other characters: the whole token is passed over and nothing of
  // it is kept. Its end is plain, so the members after it are still read.
  Loose runOn() {
    while (!tokenEnded()) ++pos_;
    garbled_ = true;
    return Loose{};
  }

  // Whether the value just read stands alone: what follows it can only be space, a comment, a
  // separator or the end.
  bool tokenEnded() const {
    if (atEnd()) return true;
    const char c = text_[pos_];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '}' || c == ']') return true;
    return c == '/' && (text_.substr(pos_, 2) == "//" || text_.substr(pos_, 2) == "/*");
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
    if (c == '"') {
      Loose value = readString();
      if (value.kind == Loose::Kind::String && !tokenEnded()) return runOn();
      return value;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return readNumber();
    for (const auto& [word, kind, flag] : {std::tuple{std::string_view("true"), Loose::Kind::Bool, true},
                                           std::tuple{std::string_view("false"), Loose::Kind::Bool, false},
                                           std::tuple{std::string_view("null"), Loose::Kind::Null, false}}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        if (!tokenEnded()) return runOn();  // "falsey" is not false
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
    // "4783O" (a letter O for a zero) is not the port 4783: a value that runs on into other
    // characters was not written as it reads, and is not kept.
    if (!tokenEnded()) return runOn();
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
    // Where each name stands in `members`, so that a file of many members reads in linear time.
    std::unordered_map<std::string, std::size_t> index;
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
      // A container cut short still holds its whole members; a broken scalar holds nothing, and
      // is put all the same: it replaces an earlier member of the name, and tells that the
      // member was there.
      put(object, index, std::move(name.text), readValue(depth + 1));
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
  static void put(Loose& object, std::unordered_map<std::string, std::size_t>& index,
                  std::string name, Loose value) {
    const auto [at, added] = index.try_emplace(name, object.members.size());
    if (!added) {
      object.members[at->second].value = std::move(value);
      return;
    }
    object.members.push_back(LooseMember{std::move(name), std::move(value)});
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool stopped_ = false;
  bool cut_ = false;
  bool garbled_ = false;  // a token was passed over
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
      if (isToolId(id)) out.toolsReset.push_back(id);
    }
  }
}

void salvageKeys(const Loose* keys, SalvagedSettings& out) {
  // A value cut off or garbled before it began holds no bindings to count.
  if (keys == nullptr || keys->kind == Loose::Kind::Bad) return;
  if (keys->kind != Loose::Kind::Object) {
    ++out.keysDropped;
    return;
  }
  for (const auto& [tool, actions] : keys->members) {
    if (actions.kind == Loose::Kind::Bad) continue;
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

// The members of the top level. Most are also valid tool ids, so a member of that name inside
// "tools" or "keys" is only taken for a stray one when it can't be an entry there.
constexpr std::string_view kTopLevelNames[] = {"version", "key", "port", "lanPort", "tools", "keys"};

bool couldBeToolEntry(const Loose& value) {
  return value.kind == Loose::Kind::Object && value.member("enabled") != nullptr;
}

// Objects of actions, each of hotkey objects: what a tool's bindings look like.
bool couldBeToolBindings(const Loose& value) {
  if (value.kind != Loose::Kind::Object) return false;
  for (const auto& [action, binding] : value.members) {
    if (binding.kind != Loose::Kind::Object || couldBeToolEntry(binding)) return false;
  }
  return true;
}

// A closing brace lost after "tools" or "keys" leaves the members that followed it inside that
// object, where they would be read as broken entries (and a tool switched back on). Each is
// taken back to the top when the top has no member of its name and it can't be an entry where
// it stands.
void liftStrayMembers(Loose& document, std::string_view containerName) {
  Loose* container = document.member(containerName);
  if (container == nullptr || container->kind != Loose::Kind::Object) return;
  std::vector<LooseMember> kept;
  std::vector<LooseMember> lifted;
  for (LooseMember& entry : container->members) {
    bool stray = false;
    for (std::string_view name : kTopLevelNames) {
      if (entry.name != name || name == containerName || document.member(name) != nullptr) continue;
      stray = containerName == "tools" ? !couldBeToolEntry(entry.value)
                                       : !couldBeToolBindings(entry.value);
    }
    (stray ? lifted : kept).push_back(std::move(entry));
  }
  container->members = std::move(kept);
  for (LooseMember& member : lifted) document.members.push_back(std::move(member));
}

// A number above 1: the format of a later Dorivo.
bool isNewerVersion(const Loose* version) {
  if (version == nullptr || version->kind != Loose::Kind::Number) return false;
  const char* begin = version->text.c_str();
  char* end = nullptr;
  const double number = std::strtod(begin, &end);
  return end == begin + version->text.size() && number > 1;
}

}  // namespace

SalvagedSettings salvageSettings(std::string_view bytes) {
  SalvagedSettings out;
  LooseReader reader(bytes);
  Loose document = reader.readDocument();
  out.complete = reader.complete();
  if (document.kind != Loose::Kind::Object) return out;
  if (isNewerVersion(document.member("version"))) {
    out.newerVersion = true;
    return out;
  }
  liftStrayMembers(document, "tools");
  liftStrayMembers(document, "keys");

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
  constexpr std::string_view kAddressesLost =
      "\nOBS に貼った住所は使えなくなりました。設定の窓の「道具」で住所をコピーして、OBS に貼り直してください。";
  if (salvaged.newerVersion) {
    std::string text =
        "settings.json は新しい版の Dorivo が書いたもので、この Dorivo では読めないため、新しい設定で起動しました。";
    text += kAddressesLost;
    text += "\n新しい版の Dorivo に戻すときは、Dorivo を終了してから、残したファイルの名前を settings.json に戻してください。";
    text += "\n\n元のファイルはここに残してあります: " + pathText(backup);
    return text;
  }
  std::vector<std::string> kept;
  std::vector<std::string> reset;
  (salvaged.keyKept ? kept : reset).emplace_back("合い言葉");
  (salvaged.portKept ? kept : reset).push_back("ポート（" + std::to_string(settings.port) + "）");
  (salvaged.lanPortKept ? kept : reset)
      .push_back("LAN のポート（" + std::to_string(settings.lanPort) + "）");
  if (!salvaged.settings.tools.empty()) {
    kept.push_back("道具の入・切（" + std::to_string(salvaged.settings.tools.size()) + " 件）");
  }
  if (!salvaged.toolsKept) {
    reset.emplace_back("道具の入・切（すべて入に戻しました）");
  } else {
    // Each tool by its id, so that the user knows which one to switch off again.
    // A file of thousands of broken entries still gives a box that fits on the screen.
    constexpr std::size_t kNamedTools = 12;
    if (!salvaged.toolsReset.empty()) {
      std::string names;
      for (std::size_t i = 0; i < salvaged.toolsReset.size() && i < kNamedTools; ++i) {
        names += "「" + salvaged.toolsReset[i] + "」";
      }
      if (salvaged.toolsReset.size() > kNamedTools) {
        names += " ほか " + std::to_string(salvaged.toolsReset.size() - kNamedTools) + " 件";
      }
      reset.push_back("道具 " + names + " の入・切（入に戻しました）");
    }
    if (const std::size_t unnamed = salvaged.toolsDropped - salvaged.toolsReset.size(); unnamed > 0) {
      reset.push_back("道具の名前として読めない入・切 " + std::to_string(unnamed) + " 件（外しました）");
    }
  }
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
  if (!salvaged.keyKept || !salvaged.portKept) text += kAddressesLost;
  if (salvaged.keysDropped > 0 || (!salvaged.complete && salvaged.settings.keys.empty())) {
    text += "\n外れたキーは、設定の窓の「キー」で登録し直せます。";
  }
  text += "\n\n壊れたファイルはここに残してあります: " + pathText(backup);
  return text;
}

}  // namespace dorivo
