// The rasterising threads run every item of a job exactly once, job after job, whichever
// helpers happen to be awake; idle() never reports a job done while an item still runs.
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

}  // namespace
