// glimmerbox-tool bench [--dir DIR] [--frames N] [--size WxH] [--window]: frames per second, the median
// and 99th percentile frame time, and the time per phase, measured on the program's thread
// (a device that defers its drawing shows that work under Present). Memory stays flat
// however many frames run: times are counted in bins, not kept. --window runs the same
// frames through a real window, as the user sees them, instead of an offscreen one; --size
// draws a client area of that size instead of the program's own. Last, the machine-code
// cache's lookups and hits and the time spent generating code, over every frame run.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "failure_tally.h"
#include "frame_options.h"
#include "offscreen_program.h"
#include "platform/d3d9/shader/jit_cache.h"
#include "render/frame_phases.h"

namespace tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPhaseNames[render::kFramePhaseCount] = {
    "shader set", "uploads", "cube pass", "background pass", "present", "release"};

// Frame and phase times as counts in bins 1 % wide from 100 ns to 100 s, so a run of
// any length takes the same memory and a percentile is good to 1 %.
class DurationHistogram {
 public:
  void add(double seconds) {
    const double bin = std::log(std::max(seconds, kLowest) / kLowest) / std::log(kBinRatio);
    ++counts_[std::min(std::size_t(bin), kBins - 1)];
    ++total_;
  }
  // The middle of the bin that holds the p-th value in rank order; 0 when empty.
  double percentile(double p) const {
    if (total_ == 0) return 0;
    const std::uint64_t rank = std::min(total_ - 1, std::uint64_t(p * double(total_ - 1) + 0.5));
    std::uint64_t seen = 0;
    std::size_t bin = 0;
    while ((seen += counts_[bin]) <= rank) ++bin;
    return kLowest * std::pow(kBinRatio, double(bin) + 0.5);
  }

 private:
  static constexpr double kLowest = 1e-7;
  static constexpr double kBinRatio = 1.01;
  static constexpr std::size_t kBins = 2100;  // 1.01^2100 * 100 ns is past 100 s
  std::array<std::uint64_t, kBins> counts_{};
  std::uint64_t total_ = 0;
};

Clock::time_point phase_start;
DurationHistogram phase_seconds[render::kFramePhaseCount];

void observe(render::FramePhase finished) {
  const Clock::time_point now = Clock::now();
  phase_seconds[int(finished)].add(std::chrono::duration<double>(now - phase_start).count());
  phase_start = now;
}

}  // namespace

int bench_command(int argc, char** argv) {
  FrameOptions options;
  options.frames = 1000;
  std::string error;
  std::vector<char*> rest;
  bool real_window = false;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--window")) {
      real_window = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!parse_frame_options(int(rest.size()), rest.data(), /*wants_out=*/false, &options, &error, /*wants_size=*/true))
    return usage_error("bench", error);
  const FailureTally tally;
  if (!start_offscreen_program(options.dir, &error,
                               real_window ? window::Backend::kSdl : window::Backend::kOffscreen, options.width,
                               options.height)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  // One frame first, so start-up's one-time costs stay out of the figures.
  bool asked_to_quit = !run_frame();
  render::frame_phase_observer = observe;
  DurationHistogram frame_seconds;
  long done = 0;
  const Clock::time_point run_start = Clock::now();
  while (!asked_to_quit && done < options.frames) {
    const Clock::time_point start = Clock::now();
    phase_start = start;
    // A quit request is seen before the frame draws, so the figures hold whole frames only.
    if (!run_frame()) {
      asked_to_quit = true;
      break;
    }
    frame_seconds.add(std::chrono::duration<double>(Clock::now() - start).count());
    ++done;
  }
  const double total = std::chrono::duration<double>(Clock::now() - run_start).count();
  render::frame_phase_observer = nullptr;
  const d3d9::JitCacheStats cache = d3d9::jit_cache_stats();  // the warm-up frame's included
  stop_offscreen_program();

  if (done > 0) {
    std::printf("frames=%ld seconds=%.3f\n", done, total);
    std::printf("frame median=%.1fus p99=%.1fus\n", frame_seconds.percentile(0.5) * 1e6,
                frame_seconds.percentile(0.99) * 1e6);
    for (int p = 0; p < render::kFramePhaseCount; ++p)
      std::printf("phase %-16s median=%.1fus p99=%.1fus\n", kPhaseNames[p], phase_seconds[p].percentile(0.5) * 1e6,
                  phase_seconds[p].percentile(0.99) * 1e6);
    std::printf("fps=%.1f\n", double(done) / total);
    std::printf("jit cache lookups=%llu hits=%llu (%.1f%%) functions generated=%llu in %.1fus\n",
                static_cast<unsigned long long>(cache.lookups), static_cast<unsigned long long>(cache.hits),
                cache.lookups ? 100.0 * double(cache.hits) / double(cache.lookups) : 0.0,
                static_cast<unsigned long long>(cache.functions_made), double(cache.generation_ns) / 1e3);
  }
  const bool failed = tally.report(stderr);
  if (!asked_to_quit) return failed ? 1 : 0;
  std::fprintf(stderr, "bench: %s after %ld of %ld frames%s\n", quit_reason().c_str(), done, options.frames,
               done > 0 ? "; the figures are for those" : ", so there are no figures");
  return end_on_quit();
}

}  // namespace tool
