#pragma once
// A first-in first-out turnstile: one holder at a time, waiters served in arrival order, each
// waiting at most a given time. The relay keeps one per direction so that messages of one
// direction reach their receivers one whole message after another, in the order they came; the
// page channel keeps one per tool.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mutex.h"

namespace dorivo {

class RelayTurn {
 public:
  // Waits until every earlier caller has given its turn back, at most `wait`. True when the
  // caller now holds the turn and must giveBack; false when the time ran out first (the caller
  // then leaves the queue and holds nothing).
  bool take(std::chrono::milliseconds wait) EXCLUDES(mutex_);
  // The holder ends its turn; the next in line goes.
  void giveBack() EXCLUDES(mutex_);

 private:
  platform::Mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> queue_ GUARDED_BY(mutex_);  // tickets, the holder's at the front
  std::uint64_t nextTicket_ GUARDED_BY(mutex_) = 0;
};

// Holds a taken turn for a scope.
class HeldTurn {
 public:
  HeldTurn(RelayTurn& turn, std::chrono::milliseconds wait) : turn_(turn), held_(turn.take(wait)) {}
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;
  ~HeldTurn() {
    if (held_) turn_.giveBack();
  }
  explicit operator bool() const { return held_; }
  // Ends the turn before the scope does: the next in line need not wait for what is left.
  void giveBack() {
    if (held_) turn_.giveBack();
    held_ = false;
  }

 private:
  RelayTurn& turn_;
  bool held_;
};

// One turn per tool id, made at the tool's first message. Turns are never removed: there is one
// per tool id the catalogue ever held, and a waiter may still hold a reference to it.
class ToolTurns {
 public:
  RelayTurn& of(std::string_view toolId) EXCLUDES(mutex_);
  // The turn of a tool that already had a message, or nullptr.
  RelayTurn* find(std::string_view toolId) EXCLUDES(mutex_);

 private:
  platform::Mutex mutex_;
  std::map<std::string, std::unique_ptr<RelayTurn>, std::less<>> turns_ GUARDED_BY(mutex_);
};

}  // namespace dorivo
