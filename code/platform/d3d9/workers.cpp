#include "platform/d3d9/workers.h"

#include <cassert>
#include <chrono>

namespace d3d9 {
namespace {

// Long enough to catch a job that follows at once (a flush and then Present's frame), short
// enough not to matter on a shared machine: a helper that spins a whole frame between jobs
// uses up its share of the CPU, and the scheduler then runs it late when the work comes
// (on 15 busy CPUs, 1 ms of spinning made frames twice as slow as none).
constexpr std::chrono::microseconds kSpinBeforeSleep{50};

}  // namespace

WorkerPool::WorkerPool(unsigned helpers, bool spin) : runs_(new Run[helpers + 1]), spin_(spin) {
  for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this, i] { helper_loop(i + 1); });
}

WorkerPool::~WorkerPool() {
  wait();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    ++generation_;  // ends the spinning of helpers between jobs at once
  }
  wake_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

void WorkerPool::take_items(unsigned thread) {
  const unsigned n = threads();
  for (unsigned k = 0; k < n; ++k) {
    Run& run = runs_[(thread + k) % n];
    for (size_t item; (item = run.next.fetch_add(1)) < run.end;) job_(item, thread);
  }
}

void WorkerPool::start(size_t count, Job job) {
  assert(!running_);
  if (count == 0) return;
  if (helpers_.empty()) {
    for (size_t i = 0; i < count; ++i) job(i, 0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    const unsigned n = threads();
    for (unsigned k = 0; k < n; ++k) {
      runs_[k].next.store(count * k / n);
      runs_[k].end = count * (k + 1) / n;
    }
    busy_ = unsigned(helpers_.size());
    running_ = true;
    ++generation_;
  }
  wake_.notify_all();
}

void WorkerPool::wait() {
  if (!running_) return;
  take_items(0);
  // Every helper has left the job before wait returns, so the next job starts clean.
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return busy_ == 0; });
  running_ = false;
  job_ = nullptr;
}

bool WorkerPool::idle() {
  if (!running_) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  // A helper leaves the job only once every run is exhausted and its own item is done.
  return busy_ == 0;
}

void WorkerPool::helper_loop(unsigned thread) {
  unsigned seen = 0;
  for (;;) {
    const auto spin_until =
        std::chrono::steady_clock::now() + (spin_ ? kSpinBeforeSleep : std::chrono::microseconds(0));
    while (generation_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < spin_until) {
#if defined(__x86_64__)
      for (int i = 0; i < 16; ++i) __builtin_ia32_pause();
#endif
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    take_items(thread);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) done_.notify_all();
  }
}

}  // namespace d3d9
