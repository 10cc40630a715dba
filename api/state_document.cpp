#include "api/state_document.h"

#include "config/addresses.h"
#include "config/autostart.h"
#include "config/hotkey.h"
#include "hub/hub.h"
#include "text/json.h"

namespace dorivo {
namespace {

const char* boolText(bool value) { return value ? "true" : "false"; }

void appendAction(std::string& out, const State& state, const std::string& toolId,
                  const ToolAction& action) {
  const ActionRef ref{toolId, action.id};
  const auto binding = state.settings.keys.find(ref);
  const bool bound = binding != state.settings.keys.end();
  out += "{\"id\":";
  out += jsonQuote(action.id);
  out += ",\"name\":";
  out += jsonQuote(action.name);
  out += ",\"key\":";
  out += bound ? hotKeyJson(binding->second) : "null";
  out += ",\"label\":";
  out += jsonQuote(bound ? hotKeyLabel(binding->second) : std::string());
  out += ",\"ok\":";
  // A saved binding that is not live (tool off, or another program holds the keys) shows false.
  out += boolText(!bound || state.registered.contains(ref));
  out += '}';
}

void appendTool(std::string& out, const Hub& hub, const State& state, const std::string& id,
                const Tool& tool) {
  const bool enabled = state.settings.tools.at(id);
  const std::string origin = toolOrigin(hub.port, id, state.settings.key);
  out += "{\"id\":";
  out += jsonQuote(id);
  out += ",\"name\":";
  out += jsonQuote(tool.name);
  out += ",\"version\":";
  out += jsonQuote(tool.version);
  out += ",\"enabled\":";
  out += boolText(enabled);
  out += ",\"dockUrl\":";
  out += jsonQuote(dockUrl(hub.startUrl, hub.port, id, state));
  out += ",\"httpUrl\":";
  out += jsonQuote(origin + tool.dock);
  out += ",\"viewUrl\":";
  out += jsonQuote(origin + tool.view);
  out += ",\"howto\":[";
  for (std::size_t i = 0; i < tool.howto.size(); ++i) {
    if (i != 0) out += ',';
    out += jsonQuote(tool.howto[i]);
  }
  out += "],\"actions\":[";
  for (std::size_t i = 0; i < tool.actions.size(); ++i) {
    if (i != 0) out += ',';
    appendAction(out, state, id, tool.actions[i]);
  }
  out += "]}";
}

}  // namespace

std::string stateDocument(const Hub& hub, const State& state) {
  std::string out = "{\"name\":";
  out += jsonQuote(hub.appName);
  out += ",\"port\":";
  out += std::to_string(hub.port);
  out += ",\"ipv6\":";
  out += boolText(hub.ipv6);
  out += ",\"autostart\":";
  out += boolText(isAutostartOn(hub.runKey, hub.runValue));
  out += ",\"settingsUrl\":";
  out += jsonQuote(toolOrigin(hub.port, "app", state.settings.key) + "/");
  out += ",\"tools\":[";
  bool first = true;
  for (const auto& [id, tool] : state.tools) {
    if (!first) out += ',';
    first = false;
    appendTool(out, hub, state, id, tool);
  }
  out += "]}";
  return out;
}

}  // namespace dorivo
