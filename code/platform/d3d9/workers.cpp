#include "platform/d3d9/workers.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

namespace d3d9 {
namespace {

// Long enough to catch the job that follows the one the caller waits for (Present waits
// for the last frame and starts the next within microseconds, and the last items, short
// ones, may still be running), short enough that a caller that went elsewhere, or a helper
// that lost its CPU to another process and holds the job up, costs little.
constexpr std::chrono::microseconds kSpinForNextJob{100};
// The caller waits for the helpers' last items, short ones as the bands are cut to finish
// together. A helper not done by then has most likely lost its CPU to another process, and
// the caller's CPU serves it better asleep.
constexpr std::chrono::microseconds kSpinForHelpers{50};
// Helpers a newly joined helper wakes while items remain: the pool is awake after a number
// of wake-ups that grows with the logarithm of its size.
constexpr unsigned kWakeFanOut = 2;

constexpr uint32_t kClosed = 1u << 31;
constexpr uint32_t kCallerSleeps = 1u << 30;
constexpr uint32_t kJoinedCount = kCallerSleeps - 1;

void futex_wait(std::atomic<uint32_t>* word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void pause() {
#if defined(__x86_64__)
  for (int i = 0; i < 16; ++i) __builtin_ia32_pause();
#endif
}

// Spins until done() or the time is up; true when done.
template <class Done>
bool spin_until(Done done, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (int i = 0; i < 8; ++i) {
      if (done()) return true;
      pause();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

static_assert(std::atomic<uint32_t>::is_always_lock_free && sizeof(std::atomic<uint32_t>) == 4,
              "futexes wait on plain 32-bit words");

uint64_t span_of(uint64_t front, uint64_t back) { return front | back << 32; }

// The first item of the run, or false when it is empty.
bool claim_front(std::atomic<uint64_t>* span, size_t* item) {
  uint64_t now = span->load(std::memory_order_relaxed);
  while (uint32_t(now) < uint32_t(now >> 32))
    if (span->compare_exchange_weak(now, now + 1, std::memory_order_relaxed)) return *item = uint32_t(now), true;
  return false;
}

// The last item of the run, or false when it is empty.
bool claim_back(std::atomic<uint64_t>* span, size_t* item) {
  uint64_t now = span->load(std::memory_order_relaxed);
  while (uint32_t(now) < uint32_t(now >> 32))
    if (span->compare_exchange_weak(now, now - (uint64_t(1) << 32), std::memory_order_relaxed))
      return *item = uint32_t(now >> 32) - 1, true;
  return false;
}

// An item's recorded time is the mean of its last and its time before, so one item slowed
// by another process (or a thread that lost its CPU) moves the next cut only half way.
uint32_t smoothed(uint32_t before, uint64_t now_ns) {
  const uint64_t now = std::min<uint64_t>(now_ns, UINT32_MAX);
  return before ? uint32_t((uint64_t(before) + now) / 2) : uint32_t(now);
}

}  // namespace

WorkerPool::WorkerPool(unsigned helpers, bool spin, bool (*prepare_thread)())
    : runs_(new Run[helpers + 1]), joined_(kClosed), spin_(spin) {
  // No memory for a thread's stack or its storage, or a limit on threads, ends the starting
  // there. Each helper says whether it is ready before the next starts.
  struct Handshake {
    std::mutex lock;
    std::condition_variable said;
    int ready = -1;  // -1 not yet, then 0 or 1
  };
  try {
    helpers_.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
      Handshake handshake;
      helpers_.emplace_back([this, i, prepare_thread, &handshake] {
        const bool ready = !prepare_thread || prepare_thread();
        {
          // Told under the lock: the starter cannot return, and end the handshake, before
          // this thread is done with it.
          std::lock_guard<std::mutex> hold(handshake.lock);
          handshake.ready = ready;
          handshake.said.notify_one();
        }
        if (ready) helper_loop(i + 1);
      });
      std::unique_lock<std::mutex> hold(handshake.lock);
      handshake.said.wait(hold, [&] { return handshake.ready >= 0; });
      if (!handshake.ready) {
        hold.unlock();
        helpers_.back().join();
        helpers_.pop_back();
        start_problem_ = "out of memory for a thread's storage";
        break;
      }
    }
  } catch (const std::system_error& e) {
    start_problem_ = e.what();
  } catch (const std::bad_alloc&) {
    start_problem_ = "out of memory";
  }
}

void WorkerPool::run_guarded(const Job& job, size_t item, unsigned thread) {
  try {
    job(item, thread);
  } catch (const std::bad_alloc&) {
    out_of_memory_.store(true, std::memory_order_relaxed);
  }
}

WorkerPool::~WorkerPool() {
  wait();
  stopping_.store(true);
  generation_.fetch_add(1);
  futex_wake(&generation_, INT_MAX);
  for (std::thread& t : helpers_) t.join();
}

void WorkerPool::run_item(size_t item, unsigned thread) {
  const auto start = std::chrono::steady_clock::now();
  run_guarded(job_, item, thread);
  const auto took = std::chrono::steady_clock::now() - start;
  costs_[item] = smoothed(costs_[item], uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(took).count()));
}

size_t WorkerPool::take_items(unsigned thread) {
  size_t taken = 0;
  const unsigned n = threads();
  size_t item;
  for (; claim_front(&runs_[thread].span, &item); ++taken) run_item(item, thread);
  // The neighbour's back first: its last items border this band.
  for (unsigned k = 1; k < n; ++k)
    for (Run& run = runs_[(thread + k) % n]; claim_back(&run.span, &item); ++taken) run_item(item, thread);
  return taken;
}

void WorkerPool::cut_bands(size_t count) {
  const unsigned n = threads();
  // A new count means new items: their times start again, and the bands even.
  if (costs_.size() != count) costs_.assign(count, 0);
  uint64_t total = 0;
  for (uint32_t cost : costs_) total += cost;
  size_t front = 0;
  uint64_t sum = 0;
  for (unsigned k = 0; k < n; ++k) {
    size_t back = count;
    if (k + 1 < n) {
      if (total == 0) {
        back = size_t(uint64_t(count) * (k + 1) / n);
      } else {
        // The band ends at the first item past its share of the time.
        const uint64_t share = total * (k + 1) / n;
        for (back = front; back < count && sum + costs_[back] <= share; ++back) sum += costs_[back];
      }
    }
    runs_[k].span.store(span_of(front, back), std::memory_order_relaxed);
    front = back;
  }
}

bool WorkerPool::items_left() const {
  for (unsigned k = 0; k < threads(); ++k) {
    const uint64_t span = runs_[k].span.load(std::memory_order_relaxed);
    if (uint32_t(span) < uint32_t(span >> 32)) return true;
  }
  return false;
}

void WorkerPool::wake_sleepers(unsigned count) {
  // Pairs with a helper's increment of sleepers_ before its last look at generation_: one of
  // the two sees the other's write, so no helper sleeps through a job.
  if (sleepers_.load() > 0) futex_wake(&generation_, int(count));
}

void WorkerPool::start(size_t count, Job job) {
  assert(!running_);
  next_job_soon_.store(false, std::memory_order_relaxed);
  out_of_memory_.store(false, std::memory_order_relaxed);
  if (count == 0) return;
  if (helpers_.empty()) {
    for (size_t i = 0; i < count; ++i) run_guarded(job, i, 0);
    return;
  }
  assert(count < (uint64_t(1) << 32));
  // Closed since the last wait(): no helper is inside a job, so these are ours to write.
  job_ = std::move(job);
  cut_bands(count);
  joined_.store(0, std::memory_order_release);
  running_ = true;
  generation_.fetch_add(1);
  wake_sleepers(1);
}

void WorkerPool::wait() {
  if (!running_) return;
  next_job_soon_.store(true, std::memory_order_relaxed);
  take_items(0);
  // Every item is claimed: a helper that has not joined yet finds nothing, so none may join.
  uint32_t joined = joined_.fetch_or(kClosed) | kClosed;
  if ((joined & kJoinedCount) != 0 && spin_)
    spin_until([&] { return (joined_.load(std::memory_order_acquire) & kJoinedCount) == 0; }, kSpinForHelpers);
  for (joined = joined_.load(std::memory_order_acquire); (joined & kJoinedCount) != 0;
       joined = joined_.load(std::memory_order_acquire)) {
    if (!(joined & kCallerSleeps) && !joined_.compare_exchange_weak(joined, joined | kCallerSleeps)) continue;
    futex_wait(&joined_, joined | kCallerSleeps);
  }
  running_ = false;
  job_ = nullptr;
}

bool WorkerPool::idle() const {
  if (!running_) return true;
  // A helper leaves the job only once its items are done, and every item has been claimed.
  return !items_left() && (joined_.load(std::memory_order_acquire) & kJoinedCount) == 0;
}

void WorkerPool::helper_loop(unsigned thread) {
  // The generation at construction: a helper that starts late still sees the first job,
  // or the end.
  uint32_t seen = 0;
  // False after a job this helper joined too late to take an item: the pool has more threads
  // than the work needs at the moment, and this one waits for the next job asleep.
  bool useful = true;
  for (;;) {
    if (generation_.load(std::memory_order_acquire) == seen) {
      const bool soon = spin_ && useful && next_job_soon_.load(std::memory_order_relaxed);
      if (!soon ||
          !spin_until([&] { return generation_.load(std::memory_order_acquire) != seen; }, kSpinForNextJob)) {
        sleepers_.fetch_add(1);
        if (generation_.load() == seen) futex_wait(&generation_, seen);
        sleepers_.fetch_sub(1);
        continue;
      }
    }
    seen = generation_.load(std::memory_order_acquire);
    if (stopping_.load()) return;
    uint32_t joined = joined_.load(std::memory_order_relaxed);
    while (!(joined & kClosed) && !joined_.compare_exchange_weak(joined, joined + 1, std::memory_order_acquire)) {
    }
    if (joined & kClosed) {
      useful = false;
      continue;
    }
    if (items_left()) wake_sleepers(kWakeFanOut);
    useful = take_items(thread) > 0;
    const uint32_t before = joined_.fetch_sub(1, std::memory_order_release);
    if ((before & kJoinedCount) == 1 && (before & kCallerSleeps)) futex_wake(&joined_, 1);
  }
}

}  // namespace d3d9
