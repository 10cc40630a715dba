#include "hub/ui_calls.h"

#include <deque>
#include <future>
#include <stdexcept>
#include <utility>

#include "hub/event_streams.h"
#include "hub/hotkey_table.h"
#include "hub/hub.h"
#include "hub/relay_link.h"

namespace dorivo {

void UiCallQueue::attach(UiThreadWaker& waker) {
  platform::MutexLock guard(mutex_);
  waker_ = &waker;
}

void UiCallQueue::push(std::packaged_task<void()> task) {
  platform::MutexLock guard(mutex_);
  if (waker_ == nullptr) throw std::runtime_error(kQuittingText);
  calls_.push_back(std::move(task));
  // One wake-up per call keeps calls and wake-ups in step; a call whose wake-up was lost is
  // withdrawn at once, and its destruction breaks the promise its worker waits on.
  if (!waker_->wake()) calls_.pop_back();
}

std::packaged_task<void()> UiCallQueue::pop() {
  platform::MutexLock guard(mutex_);
  std::packaged_task<void()> task;
  if (calls_.empty()) return task;
  task = std::move(calls_.front());
  calls_.pop_front();
  return task;
}

std::deque<std::packaged_task<void()>> UiCallQueue::close(const std::function<void()>& whileClosing) {
  std::deque<std::packaged_task<void()>> dropped;
  platform::MutexLock guard(mutex_);
  if (whileClosing) whileClosing();
  waker_ = nullptr;
  dropped.swap(calls_);
  return dropped;
}

void UiCallQueue::relayEnded() {
  platform::MutexLock guard(mutex_);
  if (waker_ != nullptr) waker_->relayEnded();
}

std::size_t UiCallQueue::queued() {
  platform::MutexLock guard(mutex_);
  return calls_.size();
}

void attachUiThread(Hub& hub, UiThreadWaker& waker) { hub.uiCalls.attach(waker); }

void runOnUiThread(Hub& hub, std::function<void()> work) {
  std::packaged_task<void()> task(std::move(work));
  std::future<void> outcome = task.get_future();
  hub.uiCalls.push(std::move(task));
  outcome.get();
}

void runQueuedUiCall(Hub& hub) {
  std::packaged_task<void()> task = hub.uiCalls.pop();
  // Outside the queue's lock, so the work may take the Hub's other locks; what it throws is
  // kept in the task for the waiting worker.
  if (task.valid()) task();
}

void beginShutdown(Hub& hub) {
  std::deque<std::packaged_task<void()>> dropped =
      hub.uiCalls.close([&hub] { hub.hotKeys.unregisterAll(); });
  dropped.clear();  // each worker wakes with a broken promise
  if (RelayLink* relay = hub.relay()) relay->turnOff();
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
      if (RelayLink* relay = hub_.relay()) relay->reap();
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
