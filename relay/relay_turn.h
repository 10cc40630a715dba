#pragma once
// A first-in first-out turnstile: one holder at a time, waiters served in arrival order, each
// waiting at most a given time. The relay keeps one per direction so that messages of one
// direction take their places with their receivers in the order they came; the page channel
// keeps one per tool.
//
// A turn also carries a byte budget for the bodies of its messages: a message holds its share
// from before its body is read until its delivery is over, which may be well after the turn
// has gone on. So however many messages a burst brings at once, the bodies held in memory at
// one time stay within the budget; the holder of the turn waits for its share, and the next in
// line waits for the turn.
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

// Bodies held at once per turn: three of the largest relay messages. With the two relay
// directions that keeps a burst's bodies under 50 MB in all. The page channel's turns leave
// theirs unused: its bodies are at most 64 KiB, a couple of megabytes with every slot taken.
inline constexpr std::uint64_t kTurnBudgetBytes = 3 * 8388608;

class RelayTurn {
 public:
  explicit RelayTurn(std::uint64_t budgetBytes = kTurnBudgetBytes) : budget_(budgetBytes) {}
  // Waits until every earlier caller has given its turn back, at most `wait`. True when the
  // caller now holds the turn and must giveBack; false when the time ran out first (the caller
  // then leaves the queue and holds nothing).
  bool take(std::chrono::milliseconds wait) EXCLUDES(mutex_);
  // The holder ends its turn; the next in line goes.
  void giveBack() EXCLUDES(mutex_);

  // Waits until `bytes` more fit in the budget, at most until `deadline`; true when they are
  // now held (give them back with giveBackBytes). Called by the holder of the turn, so one
  // caller waits at a time. A share larger than the whole budget waits for an empty one.
  bool takeBytes(std::uint64_t bytes, std::chrono::steady_clock::time_point deadline)
      EXCLUDES(mutex_);
  void giveBackBytes(std::uint64_t bytes) EXCLUDES(mutex_);
  std::uint64_t bytesHeld() EXCLUDES(mutex_);

 private:
  platform::Mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> queue_ GUARDED_BY(mutex_);  // tickets, the holder's at the front
  std::uint64_t nextTicket_ GUARDED_BY(mutex_) = 0;
  const std::uint64_t budget_;
  std::uint64_t held_ GUARDED_BY(mutex_) = 0;
  std::condition_variable bytesFreed_;
};

// A share of a turn's byte budget, held for a scope: from before a body is read until it has
// been delivered and let go of.
class HeldBytes {
 public:
  HeldBytes() = default;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() {
    if (turn_ != nullptr) turn_->giveBackBytes(bytes_);
  }

 private:
  friend class HeldTurn;
  RelayTurn* turn_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// Holds a taken turn for a scope.
class HeldTurn {
 public:
  HeldTurn(RelayTurn& turn, std::chrono::milliseconds wait)
      : turn_(turn), deadline_(std::chrono::steady_clock::now() + wait), held_(turn.take(wait)) {}
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;
  ~HeldTurn() {
    if (held_) turn_.giveBack();
  }
  explicit operator bool() const { return held_; }
  // Takes `bytes` of the turn's budget into `share`, waiting no longer than the turn itself
  // could have been waited for. False when the budget did not free up in that time.
  bool reserve(std::uint64_t bytes, HeldBytes& share) {
    if (bytes == 0) return true;
    if (!turn_.takeBytes(bytes, deadline_)) return false;
    share.turn_ = &turn_;
    share.bytes_ = bytes;
    return true;
  }
  // Ends the turn before the scope does: the next in line need not wait for what is left.
  void giveBack() {
    if (held_) turn_.giveBack();
    held_ = false;
  }

 private:
  RelayTurn& turn_;
  std::chrono::steady_clock::time_point deadline_;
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
