#include "api/control_api.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "api/state_document.h"
#include "config/addresses.h"
#include "config/autostart.h"
#include "config/hotkey.h"
#include "config/user_errors.h"
#include "http/bodies.h"
#include "http/request.h"
#include "http/responses.h"
#include "hub/event_streams.h"
#include "hub/hotkey_table.h"
#include "hub/hub.h"
#include "relay/relay_session.h"
#include "hub/settings_changes.h"
#include "hub/ui_calls.h"
#include "relay/relay_start.h"
#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

constexpr std::string_view kToolsPrefix = "/api/tools/";

enum class ApiKind { Tool, Port, LanPort, RegenerateKey, Autostart, Keys, Press, Ipad };

// Filled from the request on the connection thread, carried out on the UI thread, which writes
// the results back; it lives on the connection thread's stack until the UI step has run.
struct ApiOperation {
  ApiKind kind = ApiKind::Tool;
  std::shared_ptr<const State> requestState;
  std::string toolId;
  bool enabled = false;
  std::uint32_t port = 0;
  ActionRef action;
  std::optional<HotKey> hotKey;
  std::string ipadTool;
  bool ipadLoopback = false;

  std::optional<Status> errorStatus;  // the refusal's status; none when the step succeeded
  std::string message;      // a refusal text of setKeyBinding
  std::shared_ptr<const State> newState;
  bool autostartNow = false;
  RelayStatus relay;
};

// Every answer of the API goes out under the API header set.
class Answer {
 public:
  Answer(SocketReader& reader, const Request& request, const ServedFolder& headers)
      : reader_(reader), request_(request), headers_(headers) {}

  bool status(Status status) const {
    return sendText(reader_.client(),
                    {.status = status, .keepAlive = request_.keepAlive, .rules = &headers_},
                    request_.method == "HEAD");
  }
  bool json(Status status, std::string_view body) const {
    return sendBody(reader_.client(),
                    {.status = status, .contentType = "application/json", .rules = &headers_},
                    body, request_);
  }
  bool methodNotAllowed(std::string_view allow) const {
    return sendText(reader_.client(),
                    {.status = Status::MethodNotAllowed, .keepAlive = request_.keepAlive, .rules = &headers_, .allow = allow},
                    request_.method == "HEAD");
  }

 private:
  SocketReader& reader_;
  const Request& request_;
  const ServedFolder& headers_;
};

// The changing endpoint a path names. "/api/tools/" counts only with the id of a tool of the
// routed State, so an unknown id is "404 Not Found" like any unknown path.
std::optional<ApiKind> classify(const std::string& path, const State& state,
                                std::string& toolId) {
  if (path.size() >= kToolsPrefix.size() && path.starts_with(kToolsPrefix)) {
    const std::string id = path.substr(kToolsPrefix.size());
    if (!state.tools.contains(id)) return std::nullopt;
    toolId = id;
    return ApiKind::Tool;
  }
  if (path == "/api/port") return ApiKind::Port;
  if (path == "/api/lan-port") return ApiKind::LanPort;
  if (path == "/api/key/regenerate") return ApiKind::RegenerateKey;
  if (path == "/api/autostart") return ApiKind::Autostart;
  if (path == "/api/keys") return ApiKind::Keys;
  if (path == "/api/test/press") return ApiKind::Press;
  if (path == "/api/test/ipad") return ApiKind::Ipad;
  return std::nullopt;
}

// An object of exactly one member with this name; `readValue` consumes its value.
template <typename ReadValue>
void readOneMember(JsonReader& reader, std::u16string_view name, ReadValue readValue) {
  reader.expect(u'{');
  if (reader.readString() != name) throw JsonError();
  reader.expect(u':');
  readValue();
  reader.expect(u'}');
}

// {"tool":..,"action":..} plus "key" (null or a hotkey) on the keys endpoint.
void readActionBody(JsonReader& reader, ApiOperation& op) {
  const bool keyAllowed = op.kind == ApiKind::Keys;
  bool keyPresent = false;
  reader.readObject([&](const std::u16string& name) {
    if (name == u"tool") {
      op.action.tool = toUtf8(reader.readString());
    } else if (name == u"action") {
      op.action.action = toUtf8(reader.readString());
    } else if (name == u"key" && keyAllowed) {
      keyPresent = true;
      if (reader.peek() == u'n') {
        reader.expectLiteral(u"null");
      } else {
        op.hotKey = readHotKey(reader);
      }
    } else {
      throw JsonError();
    }
  });
  if (!isToolId(op.action.tool) || !isActionId(op.action.action)) throw JsonError();
  if (keyAllowed && !keyPresent) throw JsonError();
  if (op.hotKey && !isUsableHotKey(*op.hotKey)) throw JsonError();
}

// {"on": bool, "tool": id, "ip": "127.0.0.1"}: "on" required, the tool required to start.
void readIpadBody(JsonReader& reader, ApiOperation& op) {
  bool onPresent = false;
  reader.readObject([&](const std::u16string& name) {
    if (name == u"on") {
      op.enabled = reader.readBool();
      onPresent = true;
    } else if (name == u"tool") {
      op.ipadTool = toUtf8(reader.readString());
    } else if (name == u"ip") {
      if (reader.readString() != u"127.0.0.1") throw JsonError();
      op.ipadLoopback = true;
    } else {
      throw JsonError();
    }
  });
  if (!onPresent || (op.enabled && !isToolId(op.ipadTool))) throw JsonError();
}

// Throws runtime_error (JsonError, the UTF-8 error) for any body the endpoint does not take.
void parseBody(std::string_view body, ApiOperation& op) {
  const std::u16string text = toWide(body);
  JsonReader reader(text);
  switch (op.kind) {
    case ApiKind::Tool:
    case ApiKind::Autostart:
      readOneMember(reader, u"enabled", [&] { op.enabled = reader.readBool(); });
      break;
    case ApiKind::Port:
    case ApiKind::LanPort:
      readOneMember(reader, u"port", [&] { op.port = reader.readUnsigned(); });
      if (op.port < 1024 || op.port > 65535) throw JsonError();
      break;
    case ApiKind::RegenerateKey:
      reader.expect(u'{');
      reader.expect(u'}');
      break;
    case ApiKind::Keys:
    case ApiKind::Press:
      readActionBody(reader, op);
      break;
    case ApiKind::Ipad:
      readIpadBody(reader, op);
      break;
  }
  reader.expectEnd();
}

// The UI step. Works on the State current now, not the routed one: another change may have run
// in between.
void carryOut(Hub& hub, ApiOperation& op) {
  const std::shared_ptr<const State> current = currentState(hub);
  if (!keysEqual(current->settings.key, op.requestState->settings.key)) {
    op.errorStatus = Status::Forbidden;  // the key was regenerated after the request was routed
    return;
  }
  switch (op.kind) {
    case ApiKind::Ipad:
      if (op.enabled) {
        op.relay = startRelay(hub, op.ipadTool, op.ipadLoopback);
      } else {
        stopRelay(hub, EndReason::TurnedOff);
        op.relay = relayStatus(hub);
      }
      return;
    case ApiKind::Keys:
    case ApiKind::Press: {
      const auto tool = current->tools.find(op.action.tool);
      if (tool == current->tools.end() || findAction(tool->second, op.action.action) == nullptr) {
        op.errorStatus = Status::NotFound;
        return;
      }
      if (op.kind == ApiKind::Press) {
        const auto flag = current->settings.tools.find(op.action.tool);
        if (flag == current->settings.tools.end() || !flag->second) {
          op.errorStatus = Status::NotFound;
          return;
        }
        broadcastAction(hub, op.action.tool, op.action.action);
        return;
      }
      op.message = setKeyBinding(hub, op.action, op.hotKey);
      op.newState = currentState(hub);
      return;
    }
    case ApiKind::Autostart:
      setAutostart(hub.runKey, hub.autostartCommand, op.enabled, hub.runValue);
      op.autostartNow = isAutostartOn(hub.runKey, hub.runValue);
      return;
    case ApiKind::Tool:
      if (!current->tools.contains(op.toolId)) {
        op.errorStatus = Status::NotFound;
        return;
      }
      op.newState = setToolEnabled(hub, op.toolId, op.enabled);
      return;
    case ApiKind::Port:
    case ApiKind::LanPort:
      setPort(hub, op.port, op.kind == ApiKind::LanPort);
      return;
    case ApiKind::RegenerateKey:
      op.newState = regenerateKey(hub);
      return;
  }
}

bool answerOperation(const Answer& answer, const Hub& hub, const ApiOperation& op) {
  if (op.errorStatus) return answer.status(*op.errorStatus);
  if (!op.message.empty()) {
    return answer.json(Status::Conflict, "{\"message\":" + jsonQuote(op.message) + "}");
  }
  switch (op.kind) {
    case ApiKind::Ipad:
      return answer.json(Status::Ok, "{\"url\":" + jsonQuote(op.relay.url) + ",\"code\":" +
                                  jsonQuote(op.relay.code) +
                                  ",\"port\":" + std::to_string(op.relay.port) + "}");
    case ApiKind::Tool:
    case ApiKind::Keys:
      return answer.json(Status::Ok, stateDocument(hub, *op.newState));
    case ApiKind::Press:
      return answer.json(Status::Ok, "{}");
    case ApiKind::Autostart:
      return answer.json(Status::Ok,
                         op.autostartNow ? "{\"autostart\":true}" : "{\"autostart\":false}");
    case ApiKind::RegenerateKey:
      return answer.json(Status::Ok, "{\"settingsUrl\":" +
                                       jsonQuote(toolOrigin(hub.port, "app", op.newState->settings.key) +
                                                 "/") +
                                       "}");
    case ApiKind::Port:
    case ApiKind::LanPort:
      return answer.json(Status::Ok, "{\"savedPort\":" + std::to_string(op.port) + "}");
  }
  return answer.status(Status::InternalServerError);
}

}  // namespace

bool handleApiRequest(SocketReader& reader, const Request& request, const std::string& path,
                      Hub& hub, const std::shared_ptr<const State>& state,
                      const ServedFolder& apiHeaders) {
  const Answer answer(reader, request, apiHeaders);

  if (path == "/api/state") {
    if (request.method != "GET") return answer.methodNotAllowed("GET");
    std::string document;
    try {
      document = stateDocument(hub, *state);
    } catch (const std::runtime_error&) {
      return answer.status(Status::InternalServerError);
    }
    return answer.json(Status::Ok, document);
  }
  if (path == "/api/test/window") {
    if (request.method != "GET") return answer.methodNotAllowed("GET");
    const int tab = hub.settingsTab.load();
    return answer.json(Status::Ok, tab < 0 ? std::string("{\"open\":false}")
                                         : "{\"open\":true,\"tab\":" + std::to_string(tab) + "}");
  }

  ApiOperation op;
  const std::optional<ApiKind> kind = classify(path, *state, op.toolId);
  if (!kind) return answer.status(Status::NotFound);
  if (request.method != "POST") return answer.methodNotAllowed("POST");
  op.kind = *kind;
  op.requestState = state;

  const std::string appOrigin = toolOrigin(hub.port, "app", state->settings.key);
  if (auto refusal = checkBodyHead(reader, request, appOrigin, kApiBodyLimit)) {
    return answer.status(*refusal);
  }
  std::string body;
  if (auto refusal = readBody(reader, request, body, kApiBodyLimit)) {
    return answer.status(*refusal);
  }
  try {
    parseBody(body, op);
  } catch (const std::runtime_error&) {
    return answer.status(Status::BadRequest);
  }

  try {
    runOnUiThread(hub, [&hub, &op] {
      try {
        carryOut(hub, op);
      } catch (const SettingsSaveError& failure) {
        // The answer is the bare 500 of any failed operation; the sentence the settings window
        // would show goes to the console, where a script can read why.
        writeLines(hub, {failure.what()});
        throw;
      }
    });
    return answerOperation(answer, hub, op);
  } catch (const std::exception& failure) {
    // An operation's failure, the quitting refusal, or a call dropped unrun. The relay's
    // refusals are sentences for the user, so they travel with the answer.
    if (op.kind == ApiKind::Ipad) {
      return answer.json(Status::Conflict, "{\"message\":" + jsonQuote(std::string_view(failure.what())) + "}");
    }
    return answer.status(Status::InternalServerError);
  }
}

}  // namespace dorivo
