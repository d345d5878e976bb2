// The device's rasterising threads. The caller takes part in every job it waits for, so
// zero helper threads runs exactly the same code on the caller's thread alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace d3d9 {

class WorkerPool {
 public:
  using Job = std::function<void(size_t item, unsigned thread)>;

  // spin: helpers wait for the next job awake for a while before sleeping. Only for a pool
  // whose threads each have a CPU, or the spinning delays the thread handing out work.
  WorkerPool(unsigned helpers, bool spin);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return unsigned(helpers_.size()) + 1; }
  // Calls job(item, thread) once for every item in [0, count), thread in [0, threads()),
  // and returns when all calls have returned.
  void run(size_t count, Job job) {
    start(count, std::move(job));
    wait();
  }
  // The same, returning at once while the helpers work; wait() joins in and returns when
  // every call has returned. With no helpers the caller runs the whole job here. A job
  // starts only after the previous one has been waited for.
  void start(size_t count, Job job);
  void wait();
  // True when no job is running: wait() would return at once.
  bool idle();

 private:
  void helper_loop(unsigned thread);
  void take_items(unsigned thread);

  std::vector<std::thread> helpers_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  Job job_;
  // Each thread owns a contiguous run of the items and takes from the others' only when
  // its own is done: the same thread gets the same tiles frame after frame, so their
  // pixels stay in its core's cache instead of moving between cores.
  struct alignas(64) Run {
    std::atomic<size_t> next{0};
    size_t end = 0;
  };
  std::unique_ptr<Run[]> runs_;
  std::atomic<unsigned> generation_{0};
  unsigned busy_ = 0;  // helpers not yet done with the current job
  bool running_ = false;  // started and not yet waited for
  bool stopping_ = false;
  const bool spin_;
};

}  // namespace d3d9
