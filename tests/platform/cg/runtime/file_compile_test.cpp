// Real writers saving a valid pixel program in every way editors and shells do, while
// compiles run as the frame runs them (every other one handed to the compile ahead): no
// compile may fail, print anything, or take a file its writer had not finished. A save
// that stays is compiled in the end, a broken one reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/cg/cg.h"
#include "platform/cg/runtime/compile_ahead.h"
#include "support/row_names.h"
#include "support/save_writers.h"
#include "support/scratch_folder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace save_writers;

// Two valid programs of different lengths, so a mix of old and new bytes is not valid.
const std::string kRed = "float4 main() : COLOR { return float4(1, 0, 0, 1); }\n";
const std::string kGreenLonger =
    "// green, with a longer body\n"
    "float4 main(float2 t : TEXCOORD0) : COLOR\n"
    "{ float4 c = float4(0, 1, 0, 1);\n"
    "  return c; }\n";

class SettledFileCompile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_folder("settled_compile");
    path_ = (dir_ / "pixel_shader.cg").string();
    std::ofstream(path_, std::ios::binary) << kGreenLonger;
  }
  void TearDown() override { remove_scratch_folder(dir_); }

  // One frame's compile: the program's source, or "" when it failed (its listing in `failure`).
  std::string frame(bool ahead, std::string* failure = nullptr) {
    CGcontext context = cgCreateContext();
    if (ahead) cg::runtime::compile_file_ahead_always(context, path_.c_str(), CG_PROFILE_PS_3_0, "main", nullptr);
    CGprogram program = cgCreateProgramFromFile(context, CG_SOURCE, path_.c_str(), CG_PROFILE_PS_3_0, "main", nullptr);
    std::string source = program ? cgGetProgramString(program, CG_PROGRAM_SOURCE) : "";
    if (!program && failure) *failure = cgGetLastListing(context) ? cgGetLastListing(context) : "";
    cgDestroyContext(context);
    return source;
  }

  // Frames until `done` says so; each must compile one of the two programs whole.
  void frames_until(const std::function<bool()>& done, std::string* last = nullptr) {
    for (bool ahead = false; !done(); ahead = !ahead) {
      std::string failure;
      const std::string source = frame(ahead, &failure);
      ++frames_;
      if (last) *last = source;
      if (source != kRed && source != kGreenLonger) {
        ADD_FAILURE() << "frame " << frames_ << " compiled " << (source.empty() ? "nothing: " + failure : source);
        return;
      }
    }
  }

  // Frames until the file's text is compiled; a bound against hanging, not a measurement.
  void frames_until_compiled(const std::string& text) {
    std::string last;
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    frames_until([&] { return last == text || std::chrono::steady_clock::now() > give_up; }, &last);
    EXPECT_EQ(last, text) << "the last save was never compiled";
  }

  fs::path dir_;
  std::string path_;
  int frames_ = 0;
};

class EverySave : public SettledFileCompile, public ::testing::WithParamInterface<Row> {};

// Saves back to back, then one after the file sat still for 2 s (the case that had gone
// wrong most often: the emptied file looked old and still).
TEST_P(EverySave, NeverFailsNorPrintsAndTheLastSaveIsCompiled) {
  const Save save = GetParam().save;
  // The program's start-up: its first frame finds the file with no writer at work.
  frames_until_compiled(kGreenLonger);
  testing::internal::CaptureStderr();
  std::atomic<bool> stop{false};
  std::atomic<int> saves{0};
  std::thread writer([&] {
    for (int n = 0; !stop; ++n, ++saves) save(path_, n % 2 ? kGreenLonger : kRed);
  });
  const auto back_to_back_until = std::chrono::steady_clock::now() + 600ms;
  frames_until([&] { return std::chrono::steady_clock::now() > back_to_back_until; });
  stop = true;
  writer.join();
  const std::string last_back_to_back = saves % 2 ? kRed : kGreenLonger;
  frames_until_compiled(last_back_to_back);

  const std::string next = last_back_to_back == kRed ? kGreenLonger : kRed;
  std::atomic<bool> saved{false};
  std::thread after_a_rest([&] {
    std::this_thread::sleep_for(2s);
    save(path_, next);
    saved = true;
  });
  frames_until([&] { return saved.load(); });
  after_a_rest.join();
  frames_until_compiled(next);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_GT(saves.load(), 10) << "the writer barely ran";
}

// A writer already at work when the first compile comes: there is no settled text yet,
// and the compile still takes only whole saves. The saves leave a millisecond between
// them, as a shell loop of `cp` does while it starts the next process; with none at all
// there is no moment the file is whole and shut, and the first compile can only go by
// the file's time stamps.
TEST_P(EverySave, FromBeforeTheFirstCompileGivesOnlyWholeSaves) {
  const Save save = GetParam().save;
  testing::internal::CaptureStderr();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int n = 0; !stop; ++n) {
      save(path_, n % 2 ? kGreenLonger : kRed);
      std::this_thread::sleep_for(1ms);
    }
  });
  const auto until = std::chrono::steady_clock::now() + 400ms;
  frames_until([&] { return std::chrono::steady_clock::now() > until; });
  stop = true;
  writer.join();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Writers, EverySave, ::testing::ValuesIn(kEveryWay), RowName());

// A writer that truncates and writes half, then keeps the file open: the frame goes on
// with the program it had, and says nothing, until the writer is done.
TEST_F(SettledFileCompile, AFileHeldOpenMidSaveKeepsTheLastSettledProgram) {
  ASSERT_EQ(frame(false), kGreenLonger);
  testing::internal::CaptureStderr();
  const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  write_part(fd, kRed, 0, kRed.size() / 2);
  const auto until = std::chrono::steady_clock::now() + 300ms;
  frames_until([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_EQ(frame(true), kGreenLonger);
  write_part(fd, kRed, kRed.size() / 2, kRed.size());
  ::close(fd);
  frames_until_compiled(kRed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

struct BrokenRow {
  const char* name;
  const char* text;
  const char* message;  // a fragment of the listing
};

// A broken save that stays is the author's: it is reported once the file is settled,
// an emptied file as much as a typo.
class BrokenSave : public SettledFileCompile, public ::testing::WithParamInterface<BrokenRow> {};

TEST_P(BrokenSave, IsReportedOnceSettled) {
  ASSERT_EQ(frame(false), kGreenLonger);
  truncate_then_write(path_, GetParam().text);
  std::string failure;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  testing::internal::CaptureStderr();
  for (bool ahead = false; frame(ahead, &failure) == kGreenLonger && std::chrono::steady_clock::now() < give_up;
       ahead = !ahead) {
  }
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(failure.find(GetParam().message), std::string::npos) << failure;
  EXPECT_NE(printed.find(GetParam().message), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(Saves, BrokenSave,
                         ::testing::Values(BrokenRow{"typo", "float4 main() : COLOR { retrun 1; }\n", "error C"},
                                           BrokenRow{"emptied", "", "entry function 'main' not found"}),
                         RowName());

}  // namespace
