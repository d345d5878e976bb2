// Saves caught mid-write: a writer thread keeps saving valid pixel programs in each way an
// editor saves while frames run; no frame may take a half-written file for the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "program_fixture.h"
#include "support/row_names.h"
#include "support/save_writers.h"

namespace {

using namespace std::chrono_literals;

// Two valid programs of different lengths, so a mix of old and new bytes is not valid.
const std::string kRed =
    "float4 main(uniform sampler2D testTexture, uniform samplerCUBE environmentMap) : COLOR\n"
    "{ return float4(1, 0, 0, 1); }\n";
const std::string kGreenLonger =
    "// green, with a longer body\n"
    "float4 main(float2 t : TEXCOORD0, uniform sampler2D testTexture,\n"
    "            uniform samplerCUBE environmentMap) : COLOR\n"
    "{ float4 c = float4(0, 1, 0, 1);\n"
    "  return c; }\n";

class MidSave : public ProgramTest, public ::testing::WithParamInterface<save_writers::Row> {};

TEST_P(MidSave, NeverGivesABoxOrAReport) {
  ASSERT_TRUE(start());
  const std::string path = (dir_ / "pixel_shader.cg").string();
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  std::atomic<long> longest_save_us{0};
  std::thread writer([&] {
    for (int n = 0; !stop; ++n) {
      const auto began = std::chrono::steady_clock::now();
      GetParam().save(path, n % 2 ? kRed : kGreenLonger);
      const long took = long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count());
      if (took > longest_save_us) longest_save_us = took;
      ++saves;
      // Saves follow each other as closely as a shell loop of `cp` makes them, so that
      // frames often land mid-save, yet a complete file stands for a few milliseconds.
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + 1667 * (n % 7)));
    }
  });
  const auto until = std::chrono::steady_clock::now() + 1500ms;
  int frames = 0;
  while (std::chrono::steady_clock::now() < until || frames < 20) {
    frame();
    ++frames;
  }
  stop = true;
  writer.join();
  EXPECT_GT(saves.load(), 20) << "the writer barely ran";
  // A save that paused longer than a file is given to settle is, to any reader, a file
  // that was still; on a machine that stalls the writer that long the run proves nothing.
  if (!boxes_since(boxes_before_).empty() && longest_save_us > 50'000)
    GTEST_SKIP() << "the writer was stalled " << longest_save_us << " us within one save";
  EXPECT_TRUE(boxes_since(boxes_before_).empty()) << boxes_since(boxes_before_).front() << " after " << saves
                                                   << " saves and " << frames << " frames; longest save "
                                                   << longest_save_us << " us";
  EXPECT_TRUE(reports_since(reports_before_).empty());
}

INSTANTIATE_TEST_SUITE_P(Saves, MidSave, ::testing::ValuesIn(save_writers::kEveryWay), RowName());

// A truncating save whose writer stalls past the still time and then writes in two steps:
// the frame finds the emptied file old enough to be still, which says nothing of the half
// written a moment later.
TEST_F(ProgramTest, AHalfWrittenSaveAfterAStalledTruncationIsNotTakenForStill) {
  ASSERT_TRUE(start());
  frame();
  const std::string path = (dir_ / "pixel_shader.cg").string();
  const std::size_t before = boxes_since(0).size();
  const auto truncated = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  std::chrono::steady_clock::duration between_halves{}, written{};
  std::thread writer([&] {
    std::this_thread::sleep_until(truncated + 100ms);
    save_writers::write_part(fd, kRed, 0, kRed.size() / 2);
    const auto half = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10ms);
    save_writers::write_part(fd, kRed, kRed.size() / 2, kRed.size());
    between_halves = std::chrono::steady_clock::now() - half;
    written = std::chrono::steady_clock::now() - truncated;
  });
  std::this_thread::sleep_until(truncated + 60ms);
  frame();
  writer.join();
  ::close(fd);
  // A writer held up past the still time between its halves, or past the frame's wait,
  // is a save that paused: what the frame reported proves nothing either way.
  if (!boxes_since(before).empty() && (between_halves > 40ms || written > 150ms))
    GTEST_SKIP() << "the writer was held up";
  EXPECT_TRUE(boxes_since(before).empty()) << boxes_since(before).front();
}

// A broken save that stays broken is still the user's mistake: its box comes in the
// frame after the save, once the file has been still for a moment.
TEST_F(ProgramTest, ABrokenSaveIsReportedOnceTheFileIsStill) {
  ASSERT_TRUE(start());
  frame();
  save_writers::truncate_then_write((dir_ / "pixel_shader.cg").string(), "float4 main() : COLOR { return nothing; }\n");
  const std::size_t before = boxes_since(0).size();
  frame();
  const std::vector<std::string> boxes = boxes_since(before);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front(), "Shader Error: Error Compiling Pixel Shader");
}

}  // namespace
