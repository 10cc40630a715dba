#pragma once
// Starting a relay session: the checks a user can fail, the home-LAN address, the pass code and
// the LAN listener with its peer filter and idle cut.
#include <string>

#include "relay/relay_session.h"

namespace dorivo {

struct Hub;

// UI thread. Starts a session for `toolId` and gives its status. With `loopback` (honoured only
// with test hooks) it listens on 127.0.0.1 instead of the home LAN. Throws runtime_error with the
// sentence the user sees; nothing stays behind then.
RelayStatus startRelay(Hub& hub, const std::string& toolId, bool loopback);

}  // namespace dorivo
