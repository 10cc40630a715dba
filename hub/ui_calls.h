#pragma once
// Work that a worker thread hands to the UI thread and waits for. Calls queue in the Hub's
// UiCallQueue and run one per wake-up, in arrival order; once shutdown has begun they are
// refused with "アプリは終了中です". How the UI thread is woken is the UiThreadWaker's business: a
// posted window message in Dorivo.exe, a condition variable in the headless program and tests.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>

#include "platform/mutex.h"

namespace dorivo {

struct Hub;

inline constexpr const char* kQuittingText = "アプリは終了中です";

// Reaches the UI thread. wake() is called under the queue's lock once per queued call and must
// make the UI thread call runQueuedUiCall once; it must not block or queue a call. False when the
// wake-up could not be delivered (the call is then withdrawn).
class UiThreadWaker {
 public:
  virtual ~UiThreadWaker() = default;
  virtual bool wake() = 0;
  // A relay session's listener has ended: the UI thread should call reapRelay. Called under
  // the queue's lock like wake(), with the same rules.
  virtual void relayEnded() {}
};

// The queue of calls for the UI thread and who wakes it. Owns its lock; the waker is called
// under it, so a waker never sees a queue it was detached from.
class UiCallQueue {
 public:
  UiCallQueue() = default;
  UiCallQueue(const UiCallQueue&) = delete;
  UiCallQueue& operator=(const UiCallQueue&) = delete;

  // Opens the queue to calls; `waker` is woken once for each.
  void attach(UiThreadWaker& waker) EXCLUDES(mutex_);
  // Queues `task` and wakes the UI thread. Throws runtime_error kQuittingText once closed; a
  // task whose wake-up was lost is dropped (its future then reports a broken promise).
  void push(std::packaged_task<void()> task) EXCLUDES(mutex_);
  // The oldest queued call, or an empty task.
  std::packaged_task<void()> pop() EXCLUDES(mutex_);
  // Refuses every later call and gives back those still queued, unrun. `whileClosing` runs
  // under the lock first, so no call can slip in between it and the closing.
  std::deque<std::packaged_task<void()>> close(const std::function<void()>& whileClosing)
      EXCLUDES(mutex_);
  // Tells the UI thread that a relay session's listener has ended; nothing once closed.
  void relayEnded() EXCLUDES(mutex_);
  std::size_t queued() EXCLUDES(mutex_);

 private:
  platform::Mutex mutex_;
  UiThreadWaker* waker_ GUARDED_BY(mutex_) = nullptr;  // null: not attached yet, or closed
  std::deque<std::packaged_task<void()>> calls_ GUARDED_BY(mutex_);
};

// Opens the queue: from now on calls are accepted and `waker` is woken for each. The waker must
// stay alive until beginShutdown has run.
void attachUiThread(Hub& hub, UiThreadWaker& waker);

// Worker side: runs `work` on the UI thread and gives its outcome. Throws what `work` threw,
// runtime_error kQuittingText once shutdown has begun (nothing ran), or std::future_error
// (broken promise) when the call was dropped unrun. Never call it on the UI thread.
void runOnUiThread(Hub& hub, std::function<void()> work);

// UI side, once per wake-up: runs the oldest queued call, if any. Never throws; the call's own
// exception goes to its waiting worker.
void runQueuedUiCall(Hub& hub);

// UI side, first step of shutdown: unregisters every hotkey, closes the queue (later calls are
// refused), drops the queued calls (their workers see a broken promise), ends and removes the
// relay session, and closes every event stream. Running it again does nothing more.
void beginShutdown(Hub& hub);

// The UI thread of the headless program and of tests: the thread that calls run() runs one queued
// call per wake-up, and reaps an ended relay session when told, until stop(). Portable; attach it
// with attachUiThread.
class UiLoop final : public UiThreadWaker {
 public:
  explicit UiLoop(Hub& hub) : hub_(hub) {}
  UiLoop(const UiLoop&) = delete;
  UiLoop& operator=(const UiLoop&) = delete;

  bool wake() override;
  void relayEnded() override;
  // Returns once stop() was called; wake-ups still pending then are left to beginShutdown.
  void run();
  // Any thread, any number of times.
  void stop();

 private:
  Hub& hub_;
  platform::Mutex mutex_;  // taken in wake, under the UI call queue's lock, never before it
  std::condition_variable changed_;
  std::size_t pending_ GUARDED_BY(mutex_) = 0;
  bool reapPending_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace dorivo
