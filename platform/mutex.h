#pragma once
// A mutex and a scoped lock that Clang's thread-safety analysis understands, so that a member
// marked GUARDED_BY(mutex_) read or written without the lock fails the clang build
// (-Wthread-safety). libstdc++'s std::mutex carries no such attributes, hence the wrapper. Other
// compilers see plain std::mutex code: the attribute macros expand to nothing.
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define DORIVO_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define DORIVO_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) DORIVO_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY DORIVO_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) DORIVO_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) DORIVO_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) DORIVO_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) DORIVO_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) DORIVO_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) DORIVO_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DORIVO_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define EXCLUDES(...) DORIVO_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) DORIVO_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS DORIVO_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace dorivo::platform {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex for a scope. unlock() lets go early and lock() takes it again; the destructor
// lets go only of what is held. The waits let go of the mutex while they wait and hold it again
// when they return, as std::condition_variable does with std::unique_lock.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { lock_.lock(); }
  void unlock() RELEASE() { lock_.unlock(); }

  void wait(std::condition_variable& changed) { changed.wait(lock_); }
  // False when the deadline passed.
  bool waitUntil(std::condition_variable& changed, std::chrono::steady_clock::time_point deadline) {
    return changed.wait_until(lock_, deadline) == std::cv_status::no_timeout;
  }
  bool waitFor(std::condition_variable& changed, std::chrono::milliseconds time) {
    return changed.wait_for(lock_, time) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace dorivo::platform
