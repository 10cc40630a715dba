/*
 * Keeps one JSON value per name and tool as a file under the settings folder. handleToolStore
 * checks the name and maps it to a file with storeFile. It answers GET or HEAD from that file, or
 * with null when there is none. It answers PUT by checking the request's head, reading the body up
 * to kToolStoreLimit, parsing it as JSON and writing it with saveStoreValue. That function holds a
 * process-wide lock, writes a uniquely named temporary file and puts it in place of the target.
 */
#include "hub/tool_store.h"

#include <mutex>
#include <stdexcept>
#include <system_error>

#include "http/bodies.h"
#include "http/request.h"
#include "http/responses.h"
#include "hub/hub.h"
#include "platform/files.h"
#include "platform/system.h"
#include "text/json.h"
#include "text/text.h"

namespace dorivo {
namespace {

// Writes of every tool, one at a time: they are rare (a dock saves after a change settles), and
// two pages saving the same name at once must not leave a temporary file of the loser behind.
std::mutex& saveLock() {
  static std::mutex lock;
  return lock;
}

// True only when the bytes convert to UTF-16 and hold exactly one JSON value with nothing after
// it; any runtime_error from the conversion or the parse counts as not JSON.
bool isJsonValue(std::string_view bytes) {
  try {
    const std::u16string text = toWide(bytes);
    JsonReader reader(text);
    reader.skipValue(0);
    reader.expectEnd();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace

bool isStoreName(std::string_view name) {
  // No '/' or '\' can pass and a leading '.' is refused, so a name stays one file inside the
  // tool's folder: "a/b" and "..x" are refused, "x..y" passes.
  if (name.empty() || name.size() > 64 || name.front() == '.') return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::filesystem::path storeFile(const Hub& hub, std::string_view toolId, std::string_view name) {
  // For tool "clock" and name "dock": <settings folder>/kept/clock/dock.json.
  return hub.settingsPath.parent_path() / "kept" / std::string(toolId) / (std::string(name) + ".json");
}

void saveStoreValue(const std::filesystem::path& file, std::string_view value) {
  const std::lock_guard<std::mutex> hold(saveLock());
  std::error_code made;
  std::filesystem::create_directories(file.parent_path(), made);
  if (made) throw std::runtime_error("保存できません");
  // The process id and the tick make the name unlikely to be taken; createNew refuses a taken
  // name, and the save then fails.
  const std::filesystem::path temporary =
      file.parent_path() / (file.stem().string() + ".tmp-" + std::to_string(platform::processId()) + "-" +
                            std::to_string(platform::tickMs()));
  platform::SystemError error;
  platform::File out = platform::File::createNew(temporary, error);
  if (!out.isOpen()) throw std::runtime_error("保存できません");
  const bool written = out.writeAll(value.data(), value.size()) && out.flush();
  out.close();
  // A replace result that tests false is success; on any failure the temporary file is removed and
  // the kept value is untouched.
  if (written && !platform::replaceFile(temporary, file)) return;
  platform::removeFile(temporary);
  throw std::runtime_error("保存できません");
}

bool handleToolStore(SocketReader& reader, const Request& request, const Hub& hub, std::string_view toolId,
                     std::string_view origin, std::string_view name) {
  Client& client = reader.client();
  if (!isStoreName(name)) return sendStatus(client, request, Status::NotFound);
  const std::filesystem::path file = storeFile(hub, toolId, name);

  if (isGetOrHead(request)) {
    TextFile kept;
    std::error_code absent;
    try {
      // A tool that never kept anything has no folder yet.
      if (std::filesystem::is_directory(file.parent_path(), absent)) kept = readTextFile(file, true);
    } catch (const std::runtime_error&) {
      return sendStatus(client, request, Status::InternalServerError);
    }
    // Nothing kept is an answer too, not a failure a browser would log.
    return sendBody(client, {.status = Status::Ok, .contentType = "application/json", .rules = &statusHeaderSet()},
                    kept.exists ? std::string_view(kept.bytes) : std::string_view("null"), request);
  }
  if (request.method != "PUT") return sendStatus(client, request, Status::MethodNotAllowed, "GET, HEAD, PUT");

  if (auto refusal = checkBodyHead(reader, request, origin, kToolStoreLimit)) {
    return sendStatus(client, request, *refusal);
  }
  std::string body;
  if (auto refusal = readBody(reader, request, body, kToolStoreLimit)) return sendStatus(client, request, *refusal);
  // A malformed body is refused before the disk is touched.
  if (!isJsonValue(body)) return sendStatus(client, request, Status::BadRequest);
  try {
    saveStoreValue(file, body);
  } catch (const std::runtime_error&) {
    return sendStatus(client, request, Status::InternalServerError);
  }
  return writeResponseHead(client, {.status = Status::NoContent, .keepAlive = request.keepAlive,
                                    .rules = &statusHeaderSet()});
}

}  // namespace dorivo
