// Relay messages written by writeRelayMessage to one to four memory receivers, each with room for
// all or only part of what is sent. What a receiver got, read back by a plain server-sent events
// parser (the browser's rules: lines end at CR LF, LF or CR; "data:" lines joined with LF; an
// empty line dispatches), is exactly the bodies' lines in order, each one event of the right
// type. A receiver is counted as served only when it has the whole message; one left with part
// of it is closed, so its page reconnects instead of reading half a message as whole.
//
// Input: byte 0 gives the receivers (1 + bits 0-1) and whether the first is the iPad's stream
// (bit 2); bytes 1-4 give each receiver's room (0: no limit, else that many times 7 bytes);
// the rest is the bodies, split at the first 0xFF byte into two messages.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/event_stream.h"
#include "http/listener.h"
#include "relay/relay_channel.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct Event {
  std::string type;
  std::string data;
  bool operator==(const Event&) const = default;
};

// The events a browser dispatches from `wire`, and what is left after the last complete one.
std::vector<Event> parseEvents(std::string_view wire, std::string_view* rest) {
  std::vector<Event> events;
  std::string type;
  std::string data;
  bool hasData = false;
  std::size_t at = 0;
  std::size_t eventStart = 0;
  while (true) {
    std::size_t end = at;
    while (end < wire.size() && wire[end] != '\r' && wire[end] != '\n') ++end;
    if (end == wire.size()) break;  // an unfinished line is not a line yet
    const std::string_view line = wire.substr(at, end - at);
    at = end + (wire[end] == '\r' && end + 1 < wire.size() && wire[end + 1] == '\n' ? 2 : 1);
    if (line.empty()) {
      if (hasData) events.push_back({type.empty() ? "message" : type, data});
      type.clear();
      data.clear();
      hasData = false;
      eventStart = at;
      continue;
    }
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "event") {
      type = value;
    } else if (field == "data") {
      if (hasData) data += '\n';
      data += value;
      hasData = true;
    }
  }
  *rest = wire.substr(eventStart);
  return events;
}

// The body's lines, as the page must see them: every CR LF, LF and lone CR becomes one LF.
std::string expectedData(std::string_view body) {
  std::string data;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r') {
      data += '\n';
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else {
      data += body[i];
    }
  }
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::size_t count = 1 + (data[0] & 3);
  const bool toIpad = (data[0] & 4) != 0;
  const std::string_view eventLine = toIpad ? dorivo::kToIpadEventLine : dorivo::kToDockEventLine;
  const std::string type = toIpad ? "msg" : "relay";
  const std::string_view input(reinterpret_cast<const char*>(data) + 5, size - 5);
  std::vector<std::string_view> bodies;
  const std::size_t split = input.find('\xff');
  if (split == std::string_view::npos) {
    bodies = {input};
  } else {
    bodies = {input.substr(0, split), input.substr(split + 1)};
  }

  std::vector<std::shared_ptr<dorivo::MemoryClient>> clients;
  std::vector<std::shared_ptr<dorivo::EventStream>> streams;
  bool someLimited = false;
  for (std::size_t i = 0; i < count; ++i) {
    auto client = std::make_shared<dorivo::MemoryClient>();
    if (data[1 + i] != 0) {
      client->sendRoom = data[1 + i] * 7u;
      someLimited = true;
    }
    clients.push_back(client);
    streams.push_back(std::make_shared<dorivo::EventStream>(client, "demo"));
  }

  std::vector<std::size_t> whole(count, 0);  // messages each receiver was counted for
  for (std::string_view body : bodies) {
    std::vector<std::shared_ptr<dorivo::EventStream>> open;
    std::vector<std::size_t> openIndex;
    for (std::size_t i = 0; i < count; ++i) {
      if (!streams[i]->closed.load()) {
        open.push_back(streams[i]);
        openIndex.push_back(i);
      }
    }
    std::vector<std::size_t> sentBefore;
    for (std::size_t i : openIndex) sentBefore.push_back(clients[i]->sent.size());
    // With room for everything nothing waits, so a long deadline costs nothing and the result is
    // certain; a stalled receiver is given up after a millisecond.
    const std::size_t delivered =
        dorivo::writeRelayMessage(open, eventLine, body, nullptr, someLimited ? 1 : 60000);
    std::size_t complete = 0;
    for (std::size_t k = 0; k < openIndex.size(); ++k) {
      const std::size_t i = openIndex[k];
      const std::string_view got = std::string_view(clients[i]->sent).substr(sentBefore[k]);
      std::string_view rest;
      const std::vector<Event> events = parseEvents(got, &rest);
      check(events.size() <= 1);
      if (events.size() == 1) {
        check(rest.empty());
        check(events[0] == (Event{type, expectedData(body)}));
        check(!streams[i]->closed.load());
        ++complete;
        ++whole[i];
      } else {
        // Nothing at all of it, or part of it and closed.
        check(streams[i]->closed.load());
        if (!someLimited) std::abort();  // with room for all, everyone is served
      }
      {
        dorivo::platform::MutexLock guard(streams[i]->sendLock);
        check(streams[i]->sendBusy == 0);  // no send right stays taken
      }
    }
    check(delivered == complete);
  }
  // Everything a receiver ever got parses as whole events of the right type, in order.
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view rest;
    const std::vector<Event> events = parseEvents(clients[i]->sent, &rest);
    check(events.size() == whole[i]);
    for (std::size_t m = 0; m < events.size(); ++m) check(events[m] == (Event{type, expectedData(bodies[m])}));
  }
  return 0;
}
