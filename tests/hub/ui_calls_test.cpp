#include "hub/ui_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/config_test_support.h"
#include "hub/hub.h"
#include "hub/hotkey_table.h"
#include "hub/ui_calls_test_support.h"

namespace dorivo {
namespace {

// Counts what reaches the system side of the hotkeys.
struct RegistrarCounts {
  int registered = 0;
  int unregistered = 0;
};

class CountingRegistrar final : public HotKeyRegistrar {
 public:
  explicit CountingRegistrar(RegistrarCounts& counts) : counts_(counts) {}
  bool registerHotKey(int, std::uint32_t, std::uint32_t) override {
    ++counts_.registered;
    return true;
  }
  void unregisterHotKey(int) override { ++counts_.unregistered; }

 private:
  RegistrarCounts& counts_;
};

// What the workers and calls of one test did, in the order it happened.
class Journal {
 public:
  void note(std::string line) {
    std::lock_guard guard(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A worker thread that runs one call and notes how it ended.
std::thread worker(Hub& hub, Journal& journal, const std::string& name,
                   std::function<void()> work) {
  return std::thread([&hub, &journal, name, work = std::move(work)] {
    try {
      runOnUiThread(hub, work);
      journal.note(name + " answered");
    } catch (const std::future_error& error) {
      journal.note(name + (error.code() == std::future_errc::broken_promise ? " dropped"
                                                                             : " future error"));
    } catch (const std::exception& error) {
      journal.note(name + " failed: " + error.what());
    }
  });
}

class UiCallsTest : public ::testing::Test {
 protected:
  test::ProgramFolders folders;
  Hub hub{folders.exeDir, folders.dataDir, folders.toolsDir, test::testAppInfo()};
  test::GatedWaker waker;
  Journal journal;
};

TEST_F(UiCallsTest, CallsRunInArrivalOrderEachAnsweredOnlyAfterItsOwn) {
  attachUiThread(hub, waker);
  std::thread first = worker(hub, journal, "first", [&] { journal.note("first ran"); });
  ASSERT_TRUE(waker.waitForWakes(1));
  std::thread second = worker(hub, journal, "second", [&] { journal.note("second ran"); });
  ASSERT_TRUE(waker.waitForWakes(2));
  EXPECT_TRUE(journal.lines().empty());

  runQueuedUiCall(hub);
  first.join();
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"first ran", "first answered"}));

  runQueuedUiCall(hub);
  second.join();
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"first ran", "first answered",
                                                       "second ran", "second answered"}));
  // A wake-up that finds nothing queued does nothing.
  runQueuedUiCall(hub);
  EXPECT_EQ(journal.lines().size(), 4u);
}

TEST_F(UiCallsTest, AFailingCallReachesOnlyItsWorkerAndTheNextCallRuns) {
  attachUiThread(hub, waker);
  std::thread failing = worker(hub, journal, "first",
                               [] { throw std::runtime_error("設定を変えられません"); });
  ASSERT_TRUE(waker.waitForWakes(1));
  std::thread next = worker(hub, journal, "second", [&] { journal.note("second ran"); });
  ASSERT_TRUE(waker.waitForWakes(2));

  EXPECT_NO_THROW(runQueuedUiCall(hub));
  failing.join();
  EXPECT_NO_THROW(runQueuedUiCall(hub));
  next.join();
  EXPECT_EQ(journal.lines(),
            (std::vector<std::string>{"first failed: 設定を変えられません", "second ran",
                                      "second answered"}));
}

TEST_F(UiCallsTest, NothingIsAcceptedBeforeTheUiThreadIsAttached) {
  bool ran = false;
  try {
    runOnUiThread(hub, [&] { ran = true; });
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "アプリは終了中です");
  }
  EXPECT_FALSE(ran);
}

TEST_F(UiCallsTest, ShutdownDropsQueuedCallsRefusesLaterOnesAndRunsTwiceHarmlessly) {
  RegistrarCounts counts;
  hub.hotKeys.attach(std::make_unique<CountingRegistrar>(counts));
  ASSERT_NE(hub.hotKeys.registerBinding({"pen", "clear"}, {modControl | modAlt, 'A'}), 0);
  ASSERT_NE(hub.hotKeys.registerBinding({"pen", "undo"}, {modControl | modAlt, 'Z'}), 0);
  attachUiThread(hub, waker);

  std::thread queued = worker(hub, journal, "queued", [&] { journal.note("queued ran"); });
  ASSERT_TRUE(waker.waitForWakes(1));

  beginShutdown(hub);
  queued.join();
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"queued dropped"}));
  EXPECT_EQ(counts.unregistered, 2);
  EXPECT_TRUE(hub.hotKeys.entries().empty());
  EXPECT_EQ(hub.uiCalls.queued(), 0u);
  EXPECT_TRUE(hub.streams.closed());

  std::thread late = worker(hub, journal, "late", [&] { journal.note("late ran"); });
  late.join();
  EXPECT_EQ(journal.lines(),
            (std::vector<std::string>{"queued dropped", "late failed: アプリは終了中です"}));
  EXPECT_EQ(waker.wakes(), 1u) << "a refused call wakes nobody";

  EXPECT_NO_THROW(beginShutdown(hub));
  EXPECT_EQ(counts.unregistered, 2);
  // The spare wake-up of the dropped call finds nothing to run.
  EXPECT_NO_THROW(runQueuedUiCall(hub));
}

TEST_F(UiCallsTest, AWakeUpThatCannotBeDeliveredWithdrawsItsCall) {
  waker.refuse = true;
  attachUiThread(hub, waker);
  std::thread call = worker(hub, journal, "call", [&] { journal.note("call ran"); });
  call.join();
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"call dropped"}));
  EXPECT_EQ(hub.uiCalls.queued(), 0u);
  runQueuedUiCall(hub);
  EXPECT_EQ(journal.lines().size(), 1u);
}

TEST_F(UiCallsTest, UiLoopRunsEveryCallOnItsOwnThreadOneAtATime) {
  UiLoop loop(hub);
  attachUiThread(hub, loop);
  std::promise<std::thread::id> uiId;
  std::thread ui([&] {
    uiId.set_value(std::this_thread::get_id());
    loop.run();
  });
  const std::thread::id expectedId = uiId.get_future().get();

  constexpr int kWorkers = 6;
  constexpr int kCalls = 40;
  int total = 0;  // touched only inside calls, so unguarded on purpose
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> elsewhere{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        runOnUiThread(hub, [&] {
          if (inside.fetch_add(1) != 0) ++overlaps;
          if (std::this_thread::get_id() != expectedId) ++elsewhere;
          ++total;
          inside.fetch_sub(1);
        });
      }
    });
  }
  for (std::thread& t : workers) t.join();
  loop.stop();
  ui.join();
  EXPECT_EQ(total, kWorkers * kCalls);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(elsewhere.load(), 0);
  beginShutdown(hub);
}

}  // namespace
}  // namespace dorivo
