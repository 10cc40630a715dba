#include "relay/page_channel.h"

#include <chrono>
#include <memory>
#include <vector>

#include "config/addresses.h"
#include "config/settings.h"
#include "http/bodies.h"
#include "http/request.h"
#include "http/responses.h"
#include "hub/hub.h"
#include "relay/relay_session.h"
#include "relay/relay_channel.h"

namespace dorivo {
namespace {

// Every open stream of the tool, while the origin's key is still the current one (a regenerated
// key has closed the old pages' streams; new pages must not hear an old page).
std::vector<std::shared_ptr<EventStream>> channelTargets(Hub& hub, const std::string& toolId,
                                                          const std::string& key) {
  std::vector<std::shared_ptr<EventStream>> targets;
  const std::shared_ptr<const State> state = currentState(hub);
  if (!keysEqual(key, state->settings.key)) return targets;
  return hub.streams.openStreams(toolId);
}

}  // namespace

bool handleChannelPost(SocketReader& reader, const Request& request, Hub& hub,
                       const std::string& toolId, const std::string& key,
                       const ChannelLimits& limits) {
  if (request.method != "POST") return sendStatus(reader.client(), request, Status::MethodNotAllowed, "POST");
  if (auto refusal =
          checkBodyHead(reader, request, toolOrigin(hub.port, toolId, key), kChannelBodyLimit)) {
    return sendStatus(reader.client(), request, *refusal);
  }
  // Messages of one tool reach its pages whole and in the order they came, even when a page
  // sends them over several connections at once.
  HeldTurn turn(relayOf(hub).channelTurns().of(toolId), std::chrono::milliseconds(limits.turnMs));
  if (!turn) return sendStatus(reader.client(), request, Status::ServiceUnavailable);

  const auto answer = [&](std::size_t received) {
    return sendBody(reader.client(),
                    {.status = received > 0 ? Status::Accepted : Status::Conflict,
                     .contentType = "application/json",
                     .rules = &statusHeaderSet()},
                    "{\"received\":" + std::to_string(received) + "}", request);
  };
  // A message for a tool with no page open is read away, not kept: nobody will receive it.
  if (channelTargets(hub, toolId, key).empty()) {
    if (auto refusal = discardBody(reader, request, kChannelBodyLimit)) {
      return sendStatus(reader.client(), request, *refusal);
    }
    return answer(0);
  }
  BodyBuffer body;
  if (auto refusal = readBody(reader, request, body.text, kChannelBodyLimit)) {
    return sendStatus(reader.client(), request, *refusal);
  }
  RelayDelivery delivery(channelTargets(hub, toolId, key), kChannelEventLine, body.text);
  // In line with every page now; a page that does not read holds up only the messages to itself.
  turn.giveBack();
  return answer(delivery.run(nullptr, limits.deliveryMs));
}

bool handleToolChannelPost(SocketReader& reader, const Request& request, Hub& hub,
                           const std::string& toolId, const std::string& key) {
  return handleChannelPost(reader, request, hub, toolId, key);
}

}  // namespace dorivo
