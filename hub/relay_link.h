#pragma once
// The relay as the Hub's own parts see it. The relay (relay/) stands above the Hub: it answers
// requests with the Hub's pages, streams and settings. The Hub holds it through this small face,
// made by the relay on its first use, so that the tool streams can keep the iPad told of its
// dock pages and a new State or the shutdown can end a session, without the Hub knowing more.
#include <string_view>

namespace dorivo {

struct EventStream;
struct State;

class RelayLink {
 public:
  virtual ~RelayLink() = default;

  // Called by the event stream registry with its lock held (the relay keeps its state under
  // that same lock, see EventStreamRegistry). A dock stream of `stream.name` was registered:
  // it is told whether the iPad is there, and the iPad whether a dock is open.
  virtual void dockAdded(EventStream& stream) = 0;
  // Likewise: a dock stream of `toolId` went away.
  virtual void dockRemoved(std::string_view toolId) = 0;
  // Likewise, before `next` is made current: ends a session that `next` invalidates.
  virtual void stateChanging(const State& next, bool keyChanged) = 0;

  // UI thread, without the lock. Removes a session that has ended (true when one was removed);
  // ends the running one as turned off by the user and removes it.
  virtual bool reap() = 0;
  virtual void turnOff() = 0;
};

}  // namespace dorivo
