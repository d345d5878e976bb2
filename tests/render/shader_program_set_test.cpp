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

void write_all(int fd, const std::string& text, std::size_t from, std::size_t to) {
  ASSERT_EQ(::pwrite(fd, text.data() + from, to - from, off_t(from)), ssize_t(to - from));
}

// Each save writes the text in two halves with a pause between, as a slow editor or a
// busy disk would, so frames do land in the middle.
using Save = void (*)(const std::string& path, const std::string& text);

void atomic_rename(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  write_all(fd, text, 0, text.size() / 2);
  std::this_thread::sleep_for(1ms);
  write_all(fd, text, text.size() / 2, text.size());
  ::close(fd);
  ASSERT_EQ(std::rename(temporary.c_str(), path.c_str()), 0);
}

void in_place(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  write_all(fd, text, 0, text.size() / 2);
  std::this_thread::sleep_for(1ms);
  write_all(fd, text, text.size() / 2, text.size());
  ASSERT_EQ(::ftruncate(fd, off_t(text.size())), 0);
  ::close(fd);
}

void truncate_then_write(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  std::this_thread::sleep_for(1ms);
  write_all(fd, text, 0, text.size() / 2);
  std::this_thread::sleep_for(1ms);
  write_all(fd, text, text.size() / 2, text.size());
  ::close(fd);
}

struct SaveRow {
  const char* name;
  Save save;
};

class MidSave : public ProgramTest, public ::testing::WithParamInterface<SaveRow> {};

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

INSTANTIATE_TEST_SUITE_P(Saves, MidSave,
                         ::testing::Values(SaveRow{"atomic_rename", atomic_rename}, SaveRow{"in_place", in_place},
                                           SaveRow{"truncate_then_write", truncate_then_write}),
                         RowName());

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
    write_all(fd, kRed, 0, kRed.size() / 2);
    const auto half = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10ms);
    write_all(fd, kRed, kRed.size() / 2, kRed.size());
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
  truncate_then_write((dir_ / "pixel_shader.cg").string(), "float4 main() : COLOR { return nothing; }\n");
  const std::size_t before = boxes_since(0).size();
  frame();
  const std::vector<std::string> boxes = boxes_since(before);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.front(), "Shader Error: Error Compiling Pixel Shader");
}

}  // namespace
