#include "relay/relay_channel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "config/addresses.h"
#include "config/settings.h"
#include "http/bodies.h"
#include "http/request.h"
#include "http/responses.h"
#include "hub/hub.h"
#include "relay/relay_session.h"
#include "platform/system.h"

namespace dorivo {
namespace {

constexpr std::size_t kMaxWriteWaits = 64;
constexpr int kMaxPassWaitMs = 10;

bool answerJson(SocketReader& reader, const Request& request, Status status, std::string_view body) {
  return sendBody(reader.client(),
                  {.status = status, .contentType = "application/json", .rules = &statusHeaderSet()},
                  body, request);
}

// The first CR or LF, or npos. Two memchr scans (the second only up to the first LF) instead of
// find_first_of, which tests every byte against the set one by one: an 8 MiB line is scanned
// for every receiver, and that must cost less than sending it.
std::size_t findLineBreak(std::string_view text) {
  const char* begin = text.data();
  const void* lf = std::memchr(begin, '\n', text.size());
  const std::size_t lfAt = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin)
                                         : std::string_view::npos;
  const void* cr = std::memchr(begin, '\r', lf != nullptr ? lfAt : text.size());
  return cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - begin) : lfAt;
}

// Puts the next line of target.rest into the pieces. Lines end at CR LF, LF or a lone CR; the
// last line ends the event with an empty line.
void frameNextLine(RelayTarget& target) {
  const std::size_t end = findLineBreak(target.rest);
  target.pieces[1] = "data: ";
  if (end == std::string_view::npos) {
    target.pieces[2] = target.rest;
    target.pieces[3] = "\n\n";
    target.rest = {};
    target.lastLine = true;
    return;
  }
  target.pieces[2] = target.rest.substr(0, end);
  target.pieces[3] = "\n";
  const bool pair = target.rest[end] == '\r' && end + 1 < target.rest.size() &&
                    target.rest[end + 1] == '\n';
  target.rest.remove_prefix(end + (pair ? 2 : 1));
}

bool piecesDone(const RelayTarget& target) {
  return std::all_of(target.pieces.begin(), target.pieces.end(),
                     [](std::string_view piece) { return piece.empty(); });
}

void advance(RelayTarget& target, std::size_t sent) {
  for (std::string_view& piece : target.pieces) {
    const std::size_t part = std::min(piece.size(), sent);
    piece.remove_prefix(part);
    sent -= part;
  }
}

void dropTarget(RelayTarget& target, bool close) {
  if (target.stream == nullptr) return;
  if (close) closeStream(*target.stream, true);
  leaveDeliveryLine(*target.stream, target.ticket, target.rightHeld);
  target.rightHeld = false;
  target.stream = nullptr;
}

}  // namespace

RelayDelivery::RelayDelivery(const std::vector<std::shared_ptr<EventStream>>& streams,
                             std::string_view eventLine, std::string_view body) {
  targets_.reserve(streams.size());
  for (const auto& stream : streams) {
    RelayTarget& target = targets_.emplace_back();
    target.stream = stream;
    target.ticket = joinDeliveryLine(*stream);
    target.rest = body;
    frameNextLine(target);
    target.pieces[0] = eventLine;
  }
}

RelayDelivery::~RelayDelivery() {
  // Normally run has let go of every receiver. If something threw, no send right or place in
  // line may stay taken, or the stream's own thread and later messages would wait for ever.
  const bool unwinding = std::uncaught_exceptions() > 0;
  for (RelayTarget& target : targets_) dropTarget(target, unwinding || target.someSent);
}

std::size_t RelayDelivery::run(platform::Event* endEvent, int deliveryMs) {
  const std::uint64_t deadline = platform::tickMs() + static_cast<std::uint64_t>(deliveryMs);
  std::vector<RelayTarget>& targets = targets_;
  std::size_t delivered = 0;
  std::vector<const platform::UniqueSocket*> writeWaits;
  writeWaits.reserve(kMaxWriteWaits);
  while (!targets.empty()) {
    if (platform::tickMs() >= deadline) break;
    if (endEvent != nullptr && endEvent->wait(0)) break;
    bool moved = false;
    writeWaits.clear();
    const std::uint64_t passStart = platform::tickMs();
    for (std::size_t i = 0; i < targets.size();) {
      RelayTarget& target = targets[i];
      EventStream& stream = *target.stream;
      bool keep = true;
      if (stream.closed.load()) {
        dropTarget(target, true);
        keep = false;
      } else if (deliveryLagMs(stream, passStart) > static_cast<std::uint64_t>(deliveryMs)) {
        // Behind for longer than one delivery may take, counted across messages: a page that
        // reads, but too slowly, would otherwise take each message just in time and hold its
        // senders, and with them every other receiver, further and further back.
        dropTarget(target, true);
        keep = false;
      } else if (!target.rightHeld &&
                 !(target.rightHeld = tryAcquireSendRightInLine(stream, target.ticket))) {
        // Its own thread is writing, or an earlier message still is; look again in the next
        // pass rather than wait here.
      } else {
        const std::ptrdiff_t sent = stream.client->sendSome(target.pieces);
        if (sent > 0) {
          advance(target, static_cast<std::size_t>(sent));
          target.someSent = true;
          moved = true;
          if (piecesDone(target)) {
            if (target.lastLine) {
              ++delivered;
              dropTarget(target, false);
              keep = false;
            } else {
              frameNextLine(target);
            }
          }
        } else if (sent == platform::kWouldBlock) {
          const platform::UniqueSocket* socket = stream.client->socket();
          if (socket != nullptr && writeWaits.size() < kMaxWriteWaits) writeWaits.push_back(socket);
        } else {
          dropTarget(target, true);
          keep = false;
        }
      }
      if (keep) {
        ++i;
      } else {
        targets.erase(targets.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (moved || targets.empty()) continue;
    const std::uint64_t now = platform::tickMs();
    if (now >= deadline) break;
    const int wait = static_cast<int>(std::min<std::uint64_t>(deadline - now, kMaxPassWaitMs));
    // A wait that fails is a pause all the same, so the passes never spin.
    if (writeWaits.empty() ||
        platform::waitWritableAny(writeWaits, wait) == platform::Readiness::Failed) {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
  }

  // A receiver that got part of the message, or none of it from a dock (the iPad's stream) must
  // not go on as if nothing was lost. An iPad-side receiver that got nothing because the session
  // ended meanwhile is simply left as it is.
  const bool ended = endEvent != nullptr && endEvent->wait(0);
  for (RelayTarget& target : targets) {
    dropTarget(target, target.someSent || endEvent == nullptr || !ended);
  }
  targets.clear();
  return delivered;
}

std::size_t writeRelayMessage(const std::vector<std::shared_ptr<EventStream>>& streams,
                              std::string_view eventLine, std::string_view body,
                              platform::Event* endEvent, int deliveryMs) {
  RelayDelivery delivery(streams, eventLine, body);
  return delivery.run(endEvent, deliveryMs);
}

std::uint64_t activeRelayNumber(Hub& hub, std::string_view toolId, std::string_view key) {
  return relayOf(hub).activeNumber(toolId, key);
}

std::vector<std::shared_ptr<EventStream>> relayTargets(Hub& hub, RelaySession* session,
                                                       std::uint64_t number) {
  return relayOf(hub).targets(session, number);
}

bool handleRelayPost(SocketReader& reader, const Request& request, Hub& hub,
                     RelaySession* session, const std::string& toolId, const std::string& key,
                     const RelayLimits& limits) {
  if (request.method != "POST") return sendStatus(reader.client(), request, Status::MethodNotAllowed, "POST");
  const std::string origin =
      session != nullptr ? "http://" + session->host : toolOrigin(hub.port, toolId, key);
  if (auto refusal = checkBodyHead(reader, request, origin, kRelayBodyLimit)) {
    return sendStatus(reader.client(), request, *refusal);
  }

  std::uint64_t number = 0;
  if (session == nullptr) {
    number = activeRelayNumber(hub, toolId, key);
    if (number == 0) {
      // A chunked body is read away so the answer is not taken for part of it; a sized one is
      // left unread, since the connection closes after a POST anyway.
      if (request.chunked) {
        if (auto refusal = discardBody(reader, request, kRelayBodyLimit)) {
          return sendStatus(reader.client(), request, *refusal);
        }
      }
      return answerJson(reader, request, Status::Conflict, "{\"ipad\":false}");
    }
  }

  Relay& relay = relayOf(hub);
  HeldTurn turn(session != nullptr ? relay.toDockTurn() : relay.toIpadTurn(),
                std::chrono::milliseconds(limits.turnMs));
  if (!turn) return sendStatus(reader.client(), request, Status::ServiceUnavailable);
  // The iPad's page is told nothing once its session is over: the connection just closes.
  if (session != nullptr && session->endEvent.wait(0)) return false;

  // Room for the body before a byte of it is read (a chunked one may grow to the limit), held
  // until its delivery is over. Declared before the body, so the body goes first.
  HeldBytes share;
  if (!turn.reserve(request.chunked ? kRelayBodyLimit : request.contentLength, share)) {
    return sendStatus(reader.client(), request, Status::ServiceUnavailable);
  }
  BodyBuffer body;
  if (auto refusal = readBody(reader, request, body.text, kRelayBodyLimit)) {
    return sendStatus(reader.client(), request, *refusal);
  }
  RelayDelivery delivery(relayTargets(hub, session, number),
                         session != nullptr ? kToDockEventLine : kToIpadEventLine, body.text);
  // The message has its place with every receiver: the next one may start, and a receiver that
  // does not read holds up only the messages to itself.
  turn.giveBack();
  const bool delivered =
      0 < delivery.run(session != nullptr ? &session->endEvent : nullptr, limits.deliveryMs);
  if (delivered) return answerJson(reader, request, Status::Accepted, "{}");
  return answerJson(reader, request, Status::Conflict, session != nullptr ? "{\"dock\":false}" : "{\"ipad\":false}");
}

bool handleDockRelayPost(SocketReader& reader, const Request& request, Hub& hub,
                         const std::string& toolId, const std::string& key) {
  return handleRelayPost(reader, request, hub, nullptr, toolId, key);
}

}  // namespace dorivo
