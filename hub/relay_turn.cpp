#include "hub/relay_turn.h"

#include <algorithm>

namespace dorivo {

bool RelayTurn::take(std::chrono::milliseconds wait) {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  queue_.push_back(ticket);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (changed_.wait_until(guard, deadline, [&] { return queue_.front() == ticket; })) return true;
  queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
  // A waiter that gave up from the front of the line (it cannot be there without holding the
  // turn, but a wake-up may race the deadline) must not block the ones behind it.
  changed_.notify_all();
  return false;
}

void RelayTurn::giveBack() {
  {
    std::lock_guard guard(mutex_);
    queue_.pop_front();
  }
  changed_.notify_all();
}

}  // namespace dorivo
