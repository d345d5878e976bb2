// The rasterising threads run every item of a job exactly once, job after job.
#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
