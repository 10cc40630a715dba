#include "relay/relay_turn.h"

#include <algorithm>

namespace dorivo {

bool RelayTurn::take(std::chrono::milliseconds wait) {
  platform::MutexLock guard(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  queue_.push_back(ticket);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (queue_.front() != ticket) {
    if (!guard.waitUntil(changed_, deadline) && queue_.front() != ticket) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
      // A waiter that gave up from the front of the line (it cannot be there without holding
      // the turn, but a wake-up may race the deadline) must not block the ones behind it.
      changed_.notify_all();
      return false;
    }
  }
  return true;
}

void RelayTurn::giveBack() {
  {
    platform::MutexLock guard(mutex_);
    queue_.pop_front();
  }
  changed_.notify_all();
}

bool RelayTurn::takeBytes(std::uint64_t bytes, std::chrono::steady_clock::time_point deadline) {
  platform::MutexLock guard(mutex_);
  // Waiting for an empty budget lets a share larger than the whole budget through at last.
  while (held_ != 0 && held_ + bytes > budget_) {
    if (!guard.waitUntil(bytesFreed_, deadline) && held_ != 0 && held_ + bytes > budget_) {
      return false;
    }
  }
  held_ += bytes;
  return true;
}

void RelayTurn::giveBackBytes(std::uint64_t bytes) {
  {
    platform::MutexLock guard(mutex_);
    held_ -= std::min(bytes, held_);
  }
  bytesFreed_.notify_all();
}

std::uint64_t RelayTurn::bytesHeld() {
  platform::MutexLock guard(mutex_);
  return held_;
}

RelayTurn& ToolTurns::of(std::string_view toolId) {
  platform::MutexLock guard(mutex_);
  auto found = turns_.find(toolId);
  if (found == turns_.end()) {
    found = turns_.emplace(std::string(toolId), std::make_unique<RelayTurn>()).first;
  }
  return *found->second;
}

RelayTurn* ToolTurns::find(std::string_view toolId) {
  platform::MutexLock guard(mutex_);
  const auto found = turns_.find(toolId);
  return found == turns_.end() ? nullptr : found->second.get();
}

}  // namespace dorivo
