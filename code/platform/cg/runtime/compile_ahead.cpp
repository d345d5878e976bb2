// One helper thread, made on first use, that runs one compile at a time. The caller hands
// it a request and later takes the result; a request the helper has not begun when it is
// taken runs on the caller instead, so a helper that is slow to get a CPU costs nothing
// but the hand-over. Nothing here touches the runtime's tables: those stay the caller's.
#include "platform/cg/runtime/compile_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/cg/runtime/file_compile.h"
#include "platform/cg/runtime/state.h"
#include "platform/d3d9/device_control.h"
#include "platform/d3d9/usable_cpus.h"

namespace cg::runtime {
namespace {

// How long the caller spins for a running compile before it sleeps: a little more than
// the longest of the program's own compiles, so the usual wait needs no wake-up.
constexpr std::chrono::microseconds kSpinForResult{300};

// A call's arguments, copied: the caller's strings need not outlive the call.
struct Request {
  CGcontext context = nullptr;
  std::string file;
  CGprofile profile = CG_PROFILE_UNKNOWN;
  std::optional<std::string> entry;
  std::optional<std::vector<std::string>> args;
  std::vector<const char*> arg_pointers;  // into args, null-terminated
  std::optional<WatchedRead> first_read;   // made by the caller while the helper woke

  Request() = default;
  Request(CGcontext c, const char* f, CGprofile p, const char* e, const char** a)
      : context(c), file(f), profile(p) {
    if (e) entry = e;
    if (a) {
      args.emplace();
      for (const char** i = a; *i; ++i) args->emplace_back(*i);
    }
  }
  Request(const Request&) = delete;
  Request(Request&& other) { *this = std::move(other); }
  Request& operator=(Request&& other) {
    context = other.context, file = std::move(other.file), profile = other.profile;
    entry = std::move(other.entry), args = std::move(other.args);
    first_read = std::move(other.first_read);
    point_args();
    return *this;
  }

  void point_args() {
    arg_pointers.clear();
    if (!args) return;
    for (const std::string& a : *args) arg_pointers.push_back(a.c_str());
    arg_pointers.push_back(nullptr);
  }

  bool matches(CGcontext c, const char* f, CGprofile p, const char* e, const char** a) const {
    if (c != context || file != f || p != profile || bool(e) != bool(entry) || (e && *entry != e)) return false;
    if (bool(a) != bool(args)) return false;
    if (!a) return true;
    std::size_t n = 0;
    for (; a[n]; ++n)
      if (n >= args->size() || (*args)[n] != a[n]) return false;
    return n == args->size();
  }

  FileCompile run() {
    return compile_settled_file(file.c_str(), profile, entry ? entry->c_str() : nullptr,
                                args ? const_cast<const char**>(arg_pointers.data()) : nullptr,
                                first_read ? &*first_read : nullptr);
  }
};

class Helper {
 public:
  Helper() : thread_([this] { loop(); }) { thread_.detach(); }

  void start(Request request) {
    std::unique_lock lock(mutex_);
    // One slot: a compile under way finishes before the next is handed over.
    done_.wait(lock, [&] { return stage_.load() != Stage::kRunning; });
    request_ = std::move(request);
    result_ = FileCompile{};
    failure_ = nullptr;
    stage_.store(Stage::kQueued);
    const std::string file = request_.file;
    lock.unlock();
    queued_.notify_one();
    // A sleeping helper takes a while to get a CPU; the file's read, its first step,
    // is made here meanwhile and handed over unless the helper has begun without it.
    WatchedRead read = read_watched(file.c_str());
    lock.lock();
    if (stage_.load() == Stage::kQueued) request_.first_read = std::move(read);
  }

  bool take(CGcontext c, const char* f, CGprofile p, const char* e, const char** a, FileCompile* out) {
    if (stage_.load(std::memory_order_relaxed) == Stage::kIdle) return false;
    std::unique_lock lock(mutex_);
    if (stage_.load() == Stage::kIdle || !request_.matches(c, f, p, e, a)) return false;
    if (stage_.load() == Stage::kQueued) {
      // Not begun: it runs here, as if it had never been handed over.
      stage_.store(Stage::kIdle);
      Request request = std::move(request_);
      lock.unlock();
      *out = request.run();
      return true;
    }
    if (stage_.load() == Stage::kRunning) {
      lock.unlock();
      const auto until = std::chrono::steady_clock::now() + kSpinForResult;
      while (stage_.load(std::memory_order_acquire) == Stage::kRunning && std::chrono::steady_clock::now() < until)
        __builtin_ia32_pause();
      lock.lock();
      done_.wait(lock, [&] { return stage_.load() != Stage::kRunning; });
    }
    stage_.store(Stage::kIdle);
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
    *out = std::move(result_);
    result_ = FileCompile{};
    return true;
  }

  bool pending(CGcontext context) {
    if (stage_.load(std::memory_order_relaxed) == Stage::kIdle) return false;
    std::lock_guard lock(mutex_);
    return stage_.load() != Stage::kIdle && request_.context == context;
  }

  void drop(CGcontext context) {
    if (stage_.load(std::memory_order_relaxed) == Stage::kIdle) return;
    std::lock_guard lock(mutex_);
    if (request_.context != context) return;
    // A running compile finishes unclaimed; its result goes with the next start.
    request_.context = nullptr;
    if (stage_.load() == Stage::kRunning) return;
    stage_.store(Stage::kIdle);
    result_ = FileCompile{};
    failure_ = nullptr;
  }

 private:
  enum class Stage { kIdle, kQueued, kRunning, kDone };

  void loop() {
    for (;;) {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [&] { return stage_.load() == Stage::kQueued; });
      stage_.store(Stage::kRunning);
      lock.unlock();
      FileCompile result;
      std::exception_ptr failure;
      try {
        result = request_.run();
        add_device_form(&result);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      result_ = std::move(result);
      failure_ = failure;
      stage_.store(Stage::kDone, std::memory_order_release);
      lock.unlock();
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;  // the helper waits for a request
  std::condition_variable done_;    // the caller waits for a running compile
  // Written under the mutex; read without it only to skip the lock or to spin.
  std::atomic<Stage> stage_{Stage::kIdle};
  // The helper reads the request while kRunning, when nobody writes it.
  Request request_;
  FileCompile result_;
  std::exception_ptr failure_;
  std::thread thread_;
};

// Made on first use and never destroyed: the helper sleeps through the process's exit
// rather than racing the statics a compile reads as they are destroyed.
Helper* helper = nullptr;
// A helper that could not start (no memory for its stack, a limit on threads) is not tried
// again: every compile runs on the caller, as without the helper.
bool helper_failed = false;

Helper* the_helper() {
  if (!helper && !helper_failed) {
    try {
      helper = new Helper;
    } catch (const std::exception& e) {
      helper_failed = true;
      std::fprintf(stderr, "shaders compile on the calling thread: the compile thread could not start (%s)\n", e.what());
    }
  }
  return helper;
}

}  // namespace

void compile_file_ahead_always(CGcontext context, const char* file, CGprofile profile, const char* entry,
                               const char** args) {
  if (!file) return;
  if (Helper* h = the_helper()) h->start(Request(context, file, profile, entry, args));
}

void compile_file_ahead(CGcontext context, const char* file, CGprofile profile, const char* entry,
                        const char** args) {
  // The device's drawing of the previous frame goes on while the caller builds its
  // programs, on as many threads as it has (the caller's among them), and by default it
  // has one for every CPU: a helper beyond them takes its CPU from the drawing, which then
  // ends later than the compiles gain (measured on 4 and 15 CPUs). So the helper runs
  // only where the process may use a CPU more than the device's threads. The CPUs are
  // counted once: a running program's affinity mask and quota seldom change, and reading
  // them costs system calls.
  static const unsigned cpus = d3d9::usable_cpus();
  if (cpus > std::max(1u, d3d9::worker_count(state().device)))
    compile_file_ahead_always(context, file, profile, entry, args);
}

bool take_compile_ahead(CGcontext context, const char* file, CGprofile profile, const char* entry,
                        const char** args, FileCompile* out) {
  return helper && helper->take(context, file, profile, entry, args, out);
}

bool compile_ahead_pending(CGcontext context) { return helper && helper->pending(context); }

void drop_compile_ahead(CGcontext context) {
  if (helper) helper->drop(context);
}

}  // namespace cg::runtime
