// The device's rasterising threads. The caller takes part in every job it waits for, so
// zero helper threads runs exactly the same code on the caller's thread alone.
//
// Waking a sleeping thread costs its waker several microseconds (on a virtual machine an
// interrupt to an idle CPU), and the woken thread tens more before it runs. So the caller
// wakes one helper and every helper that joins a job wakes two more while items remain:
// the caller's cost stays flat however many helpers there are. Helpers sleep as soon as a
// job is done unless the caller is already waiting, in which case the next job is moments
// away and a short spin catches it without any wake at all.
//
// Running out is not fatal: a helper that cannot be started leaves the pool with those that
// did (down to none), and an item that runs out of memory is dropped and counted, since an
// exception cannot leave a helper's thread without ending the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace d3d9 {

class WorkerPool {
 public:
  using Job = std::function<void(size_t item, unsigned thread)>;

  // spin: threads may wait awake for a moment, for the next job or for each other. Only for
  // a pool whose threads each have a CPU, or the spinning delays the thread it waits for.
  // prepare_thread, when given, runs on each helper as it starts, before the next one is
  // started; a helper it fails for (false) ends at once, and no more are started.
  WorkerPool(unsigned helpers, bool spin, bool (*prepare_thread)() = nullptr);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned threads() const { return unsigned(helpers_.size()) + 1; }
  // Why fewer helpers started than were asked for; empty when all did.
  const std::string& start_problem() const { return start_problem_; }
  // True when an item of the last job waited for (or run by start() alone) threw
  // std::bad_alloc: that item's work is not done. Cleared by the next start().
  bool ran_out_of_memory() const { return out_of_memory_.load(std::memory_order_relaxed); }
  // Calls job(item, thread) once for every item in [0, count), thread in [0, threads()),
  // and returns when all calls have returned. Each thread takes a contiguous band in
  // increasing order, thread 0 the first, and once its own is done helps with the others'
  // from their far ends backwards. The bands are cut where each holds the same share of
  // what the items took in the last jobs of the same count (the first splits evenly), so
  // with steady work each thread gets the same items job after job, and finishes with the
  // others.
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
  bool idle() const;

 private:
  void helper_loop(unsigned thread);
  // Runs items until none are left; how many it ran.
  size_t take_items(unsigned thread);
  // Runs one item and records what it took.
  void run_item(size_t item, unsigned thread);
  // The bands of the next job of count items, from costs_.
  void cut_bands(size_t count);
  bool items_left() const;
  void wake_sleepers(unsigned count);
  // Runs one call of job, noting an item that runs out of memory instead of letting the
  // exception leave the thread.
  void run_guarded(const Job& job, size_t item, unsigned thread);

  std::vector<std::thread> helpers_;
  std::string start_problem_;
  // Written by any thread inside a job; read once the job is waited for, after the helpers'
  // release of joined_.
  std::atomic<bool> out_of_memory_{false};
  Job job_;
  // Each thread owns a contiguous run of the items, [front, back), and takes from the
  // others' only when its own is done, from their back end: an owner and a helper meet
  // where the owner's band should have ended, and the item times move the next job's cut
  // there. The same thread then gets the same tiles frame after frame, so their pixels stay
  // in its core's cache instead of moving between cores. Both ends share one word, so a
  // claim at either end is one compare-and-swap that sees the other.
  struct alignas(64) Run {
    std::atomic<uint64_t> span{0};  // front in the low half, back in the high half
  };
  std::unique_ptr<Run[]> runs_;
  // Each item's time in nanoseconds, smoothed over the jobs of its count; written by the
  // thread that ran it, read by start() once the last job has been waited for.
  std::vector<uint32_t> costs_;
  // Bumped to publish a job (or the end); helpers sleep on it.
  alignas(64) std::atomic<uint32_t> generation_{0};
  std::atomic<uint32_t> sleepers_{0};
  // Helpers inside the current job, plus kClosed once the caller has claimed the last
  // item (no helper may join after that) and kCallerSleeps while the caller sleeps on it.
  alignas(64) std::atomic<uint32_t> joined_;
  // Set while the caller waits for a job and until it starts the next one.
  std::atomic<bool> next_job_soon_{false};
  bool running_ = false;  // started and not yet waited for
  std::atomic<bool> stopping_{false};
  const bool spin_;
};

}  // namespace d3d9
