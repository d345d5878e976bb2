// glimmerbox-tool bench [--dir DIR] [--frames N]: frames per second, the median and 99th
// percentile frame time, and the time per phase, measured on the program's thread (a
// device that defers its drawing shows that work under Present).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "commands.h"
#include "frame_options.h"
#include "offscreen_program.h"
#include "render/frame_phases.h"

namespace tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPhaseNames[render::kFramePhaseCount] = {
    "shader set", "uploads", "cube pass", "background pass", "present", "release"};

Clock::time_point phase_start;
std::vector<double> phase_seconds[render::kFramePhaseCount];

void observe(render::FramePhase finished) {
  const Clock::time_point now = Clock::now();
  phase_seconds[int(finished)].push_back(std::chrono::duration<double>(now - phase_start).count());
  phase_start = now;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t i = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
  return values[i];
}

}  // namespace

int bench_command(int argc, char** argv) {
  FrameOptions options;
  options.frames = 1000;
  std::string error;
  if (!parse_frame_options(argc, argv, /*wants_out=*/false, &options, &error)) {
    std::fprintf(stderr, "error: %s\nusage: glimmerbox-tool bench [--dir DIR] [--frames N]\n", error.c_str());
    return 2;
  }
  if (!start_offscreen_program(options.dir, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  // One frame first, so start-up's one-time costs stay out of the figures.
  run_frame();
  render::frame_phase_observer = observe;
  std::vector<double> frame_seconds;
  frame_seconds.reserve(std::size_t(options.frames));
  const Clock::time_point run_start = Clock::now();
  for (long n = 0; n < options.frames; ++n) {
    const Clock::time_point start = Clock::now();
    phase_start = start;
    run_frame();
    frame_seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const double total = std::chrono::duration<double>(Clock::now() - run_start).count();
  render::frame_phase_observer = nullptr;
  stop_offscreen_program();

  std::printf("frames=%ld seconds=%.3f\n", options.frames, total);
  std::printf("frame median=%.1fus p99=%.1fus\n", percentile(frame_seconds, 0.5) * 1e6,
              percentile(frame_seconds, 0.99) * 1e6);
  for (int p = 0; p < render::kFramePhaseCount; ++p)
    std::printf("phase %-16s median=%.1fus p99=%.1fus\n", kPhaseNames[p], percentile(phase_seconds[p], 0.5) * 1e6,
                percentile(phase_seconds[p], 0.99) * 1e6);
  std::printf("fps=%.1f\n", double(options.frames) / total);
  return 0;
}

}  // namespace tool
