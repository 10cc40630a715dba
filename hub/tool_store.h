#pragma once
// What a tool's pages keep beyond the browser: small named JSON values per tool, in the data
// folder ("kept/<tool id>/<name>.json"), read and written through "/__vaskel/store/<name>" on the
// tool's own origin. The browser's storage belongs to an origin, and the origin carries the key
// and the port: a new key, a new port, a fresh OBS profile or a reinstall would lose what the
// streamer set up. This store survives all four.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "http/listener.h"

namespace dorivo {

struct Hub;
struct Request;

// The most one value may take; a larger one is refused with 413 and the kept value stays.
inline constexpr std::size_t kToolStoreLimit = 1048576;

// A value's name: 1 to 64 of a-z, A-Z, 0-9, '.', '_' and '-', not starting with '.'.
bool isStoreName(std::string_view name);

// The file that keeps `name` for the tool.
std::filesystem::path storeFile(const Hub& hub, std::string_view toolId, std::string_view name);

// Writes the value through a temporary file in the same folder, so that a reader finds the old
// value or the new one, never a part. Throws std::runtime_error when it can't.
void saveStoreValue(const std::filesystem::path& file, std::string_view value);

// GET: 200 with the value, or with null when none is kept. PUT: a JSON value from the tool's own pages
// (Origin, application/json), 204 when kept; 400 when it is not JSON, 413 above the limit, 500
// when the disk refuses it. `name` is what follows the path's prefix.
bool handleToolStore(SocketReader& reader, const Request& request, const Hub& hub, std::string_view toolId,
                     std::string_view origin, std::string_view name);

}  // namespace dorivo
