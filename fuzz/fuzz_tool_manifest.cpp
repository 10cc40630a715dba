// tool.json bytes through readToolManifest (everything loadTool reads but the public folder).
// Only the documented errors come out; a manifest that is accepted meets every promise the rest
// of the program relies on (the dock and view paths pass checkUrlPath, the dock path keeps to
// its characters, an iPad path can go into an address, action ids are valid and unique, every
// text is UTF-8), and written back as JSON it reads back equal.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "config/tools.h"
#include "text/json.h"
#include "text/text.h"

namespace {

using dorivo::Tool;

void check(bool condition) {
  if (!condition) std::abort();
}

const std::string kFolder = "demo";

std::optional<Tool> read(std::string_view bytes) {
  try {
    return dorivo::readToolManifest(bytes, kFolder);
  } catch (const dorivo::JsonError&) {
    return std::nullopt;
  } catch (const std::runtime_error& error) {
    // The other refusals: not UTF-8, or an id that is not the folder's name.
    (void)error;
    return std::nullopt;
  }
}

void checkText(const std::string& text) {
  try {
    dorivo::toWide(text);
  } catch (const std::runtime_error&) {
    std::abort();
  }
}

std::string written(const Tool& tool) {
  std::string out = "{\"id\":" + dorivo::jsonQuote(kFolder);
  out += ",\"name\":" + dorivo::jsonQuote(tool.name);
  out += ",\"version\":" + dorivo::jsonQuote(tool.version);
  out += ",\"dock\":" + dorivo::jsonQuote(tool.dock);
  out += ",\"view\":" + dorivo::jsonQuote(tool.view);
  if (!tool.ipad.empty()) out += ",\"ipad\":" + dorivo::jsonQuote(tool.ipad);
  out += ",\"howto\":[";
  for (std::size_t i = 0; i < tool.howto.size(); ++i) {
    out += (i ? "," : "") + dorivo::jsonQuote(tool.howto[i]);
  }
  out += "],\"actions\":[";
  for (std::size_t i = 0; i < tool.actions.size(); ++i) {
    out += i ? "," : "";
    out += "{\"id\":" + dorivo::jsonQuote(tool.actions[i].id) +
           ",\"name\":" + dorivo::jsonQuote(tool.actions[i].name) + "}";
  }
  return out + "]}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<Tool> tool = read(bytes);
  if (!tool) return 0;

  check(!tool->name.empty() && !tool->version.empty());
  check(!dorivo::checkUrlPath(tool->dock).empty() && tool->dock[0] == '/');
  for (char c : tool->dock) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '/' || c == '-';
    check(plain);
  }
  check(!dorivo::checkUrlPath(tool->view).empty() && tool->view[0] == '/');
  check(tool->view.find_first_of("?#") == std::string::npos);
  if (!tool->ipad.empty()) {
    check(!dorivo::checkUrlPath(tool->ipad).empty() && tool->ipad[0] == '/');
    check(tool->ipad.find_first_of(std::string_view("\r\n\t#\\\0", 6)) == std::string::npos);
  }
  std::set<std::string> ids;
  for (const dorivo::ToolAction& action : tool->actions) {
    check(dorivo::isActionId(action.id) && !action.name.empty());
    check(ids.insert(action.id).second);
    check(dorivo::findAction(*tool, action.id) == &action);
    checkText(action.name);
  }
  check(tool->publicFolder == dorivo::ServedFolder{});
  for (const std::string* text : {&tool->name, &tool->version, &tool->dock, &tool->view, &tool->ipad}) {
    checkText(*text);
  }
  for (const std::string& line : tool->howto) checkText(line);

  check(read(written(*tool)) == tool);
  return 0;
}
