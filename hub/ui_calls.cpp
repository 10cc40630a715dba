#include "hub/ui_calls.h"

#include <deque>
#include <future>
#include <stdexcept>
#include <utility>

#include "hub/event_streams.h"
#include "hub/hotkey_table.h"
#include "hub/hub.h"
#include "hub/relay_session.h"

namespace dorivo {

void attachUiThread(Hub& hub, UiThreadWaker& waker) {
  std::lock_guard guard(hub.uiLock);
  hub.uiThread = &waker;
}

void runOnUiThread(Hub& hub, std::function<void()> work) {
  std::packaged_task<void()> task(std::move(work));
  std::future<void> outcome = task.get_future();
  {
    std::lock_guard guard(hub.uiLock);
    if (hub.uiThread == nullptr) throw std::runtime_error(kQuittingText);
    hub.uiCalls.push_back(std::move(task));
    // One wake-up per call keeps calls and wake-ups in step; a call whose wake-up was lost is
    // withdrawn at once, and its destruction breaks the promise the wait below reports.
    if (!hub.uiThread->wake()) hub.uiCalls.pop_back();
  }
  outcome.get();
}

void runQueuedUiCall(Hub& hub) {
  std::packaged_task<void()> task;
  {
    std::lock_guard guard(hub.uiLock);
    if (hub.uiCalls.empty()) return;
    task = std::move(hub.uiCalls.front());
    hub.uiCalls.pop_front();
  }
  // Outside the lock, so the work may take the Hub's other locks; what it throws is kept in the
  // task for the waiting worker.
  task();
}

void beginShutdown(Hub& hub) {
  std::deque<std::packaged_task<void()>> dropped;
  {
    std::lock_guard guard(hub.uiLock);
    unregisterAllHotKeys(hub);
    hub.uiThread = nullptr;
    dropped.swap(hub.uiCalls);
  }
  dropped.clear();  // each worker wakes with a broken promise
  stopRelay(hub, EndReason::TurnedOff);
  closeAllStreams(hub);
}

bool UiLoop::wake() {
  {
    platform::MutexLock guard(mutex_);
    ++pending_;
  }
  changed_.notify_one();
  return true;
}

void UiLoop::relayEnded() {
  {
    platform::MutexLock guard(mutex_);
    reapPending_ = true;
  }
  changed_.notify_one();
}

void UiLoop::run() {
  platform::MutexLock lock(mutex_);
  while (true) {
    while (!stopped_ && pending_ == 0 && !reapPending_) lock.wait(changed_);
    if (stopped_) return;
    if (reapPending_) {
      reapPending_ = false;
      lock.unlock();
      reapRelay(hub_);
      lock.lock();
      continue;
    }
    --pending_;
    lock.unlock();
    runQueuedUiCall(hub_);
    lock.lock();
  }
}

void UiLoop::stop() {
  {
    platform::MutexLock guard(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace dorivo
