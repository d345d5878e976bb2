// The rasterising threads run every item of a job exactly once, job after job, whichever
// helpers happen to be awake; idle() never reports a job done while an item still runs; a
// thread that ran little of one job gets a smaller share of the next.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/d3d9/workers.h"

namespace {

TEST(WorkerPoolTest, EveryItemRunsOnceOnEachThreadCount) {
  for (unsigned helpers : {0u, 1u, 5u}) for (bool spin : {false, true}) {
    d3d9::WorkerPool pool(helpers, spin);
    EXPECT_EQ(pool.threads(), helpers + 1);
    for (size_t count : {size_t(0), size_t(1), size_t(7), size_t(300)}) {
      std::vector<std::atomic<int>> runs(count);
      std::atomic<bool> bad_thread{false};
      pool.run(count, [&](size_t item, unsigned thread) {
        runs[item].fetch_add(1);
        if (thread >= pool.threads()) bad_thread = true;
      });
      for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << helpers << " helpers, spin " << spin << ", item " << i;
      EXPECT_FALSE(bad_thread);
    }
  }
}

// Jobs smaller than the pool leave most helpers asleep, and a helper may wake for a job that
// is already over; neither may lose an item or keep wait() from returning.
TEST(WorkerPoolTest, ShortJobsBackToBackOnALargePool) {
  for (bool spin : {false, true}) {
    d3d9::WorkerPool pool(7, spin);
    std::atomic<size_t> total{0};
    size_t expected = 0;
    for (int job = 0; job < 2000; ++job) {
      const size_t count = 1 + job % 3;
      expected += count;
      pool.start(count, [&](size_t, unsigned) { total.fetch_add(1); });
      if (job % 2) std::this_thread::sleep_for(std::chrono::microseconds(job % 5 * 20));
      pool.wait();
      ASSERT_EQ(total.load(), expected) << "job " << job << ", spin " << spin;
    }
  }
}

// Present shows a frame once idle() says the helpers are done, without the caller joining.
TEST(WorkerPoolTest, IdleOnlyOnceEveryItemHasReturned) {
  for (bool spin : {false, true}) {
    d3d9::WorkerPool pool(3, spin);
    for (int job = 0; job < 50; ++job) {
      constexpr size_t kItems = 12;
      std::atomic<size_t> finished{0};
      pool.start(kItems, [&](size_t item, unsigned) {
        std::this_thread::sleep_for(std::chrono::microseconds(item % 4 * 50));
        finished.fetch_add(1);
      });
      while (!pool.idle()) std::this_thread::yield();
      ASSERT_EQ(finished.load(), kItems) << "job " << job << ", spin " << spin;
      pool.wait();
    }
  }
}

// The caller holds its first item until the helper has run every other one, as a caller
// busy elsewhere would: the helper runs its own band forwards, then the caller's from the
// far end back to the item the caller holds. That item took longer than all the others
// together, so the next job's first band ends before it: the helper starts there and the
// caller, its own band empty, takes from the helper's far end.
TEST(WorkerPoolTest, TheNextBandsAreCutByWhatTheItemsTook) {
  for (bool spin : {false, true}) {
    d3d9::WorkerPool pool(1, spin);
    constexpr size_t kItems = 100;
    std::atomic<size_t> helper_ran{0};
    std::atomic<bool> caller_started{false};  // so the helper cannot take the caller's first item
    std::vector<size_t> helper_items;
    std::vector<size_t> caller_items;
    pool.run(kItems, [&](size_t item, unsigned thread) {
      if (thread == 0) {
        caller_items.push_back(item);
        caller_started = true;
        while (helper_ran.load() < kItems - 1) std::this_thread::yield();
      } else {
        while (!caller_started.load()) std::this_thread::yield();
        helper_items.push_back(item);
        helper_ran.fetch_add(1);
      }
    });
    ASSERT_EQ(caller_items, std::vector<size_t>{0}) << "spin " << spin;
    std::vector<size_t> expected;
    for (size_t i = kItems / 2; i < kItems; ++i) expected.push_back(i);
    for (size_t i = kItems / 2; i-- > 1;) expected.push_back(i);
    EXPECT_EQ(helper_items, expected) << "spin " << spin;

    // Each holds its first item until the other has started, so each first is its own claim.
    std::atomic<long> helper_first{-1}, caller_first{-1};
    pool.run(kItems, [&](size_t item, unsigned thread) {
      std::atomic<long>& mine = thread == 0 ? caller_first : helper_first;
      std::atomic<long>& other = thread == 0 ? helper_first : caller_first;
      long none = -1;
      if (mine.compare_exchange_strong(none, long(item)))
        while (other.load() < 0) std::this_thread::yield();
    });
    EXPECT_EQ(helper_first.load(), 0) << "spin " << spin;
    EXPECT_EQ(caller_first.load(), long(kItems - 1)) << "spin " << spin;
  }
}

}  // namespace
