#pragma once
// The control API under "/api/" on the app origin, reached only with test hooks. Reading
// endpoints answer on the connection thread; changing ones are checked there, carried out on the
// UI thread (runOnUiThread) one at a time, and answered once that step has run.
#include <memory>
#include <string>

#include "config/header_rules.h"
#include "http/listener.h"

namespace dorivo {

struct Hub;
struct Request;
struct State;

inline constexpr std::size_t kApiBodyLimit = 4096;

// `path` is the decoded path, `state` the snapshot the router checked the key against, and
// `apiHeaders` the header set every answer carries. True when the answer went out whole.
bool handleApiRequest(SocketReader& reader, const Request& request, const std::string& path,
                      Hub& hub, const std::shared_ptr<const State>& state,
                      const ServedFolder& apiHeaders);

}  // namespace dorivo
