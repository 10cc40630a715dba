#pragma once
// A first-in first-out turnstile: one holder at a time, waiters served in arrival order, each
// waiting at most a given time. The relay keeps one per direction so that messages of one
// direction reach their receivers one whole message after another, in the order they came.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace dorivo {

class RelayTurn {
 public:
  // Waits until every earlier caller has given its turn back, at most `wait`. True when the
  // caller now holds the turn and must giveBack; false when the time ran out first (the caller
  // then leaves the queue and holds nothing).
  bool take(std::chrono::milliseconds wait);
  // The holder ends its turn; the next in line goes.
  void giveBack();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint64_t> queue_;  // tickets, the holder's at the front
  std::uint64_t nextTicket_ = 0;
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

}  // namespace dorivo
