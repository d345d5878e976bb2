// What the save watch makes of each thing a writer, a reader or the directory can do,
// read from its state (the kernel queues an event before the call that made it returns,
// so none of this waits on time), and that it holds one descriptor however often it is
// asked and whatever directory it is asked about.
#include "platform/files/save_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/row_names.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using files::SaveState;

class SaveWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_folder("save_watch");
    path_ = (dir_ / "shader.cg").string();
    write(path_, "old");
  }
  void TearDown() override {
    for (int fd : open_) ::close(fd);
    remove_scratch_folder(dir_);
  }

 public:
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  int open_file(int flags) {
    const int fd = ::open(path_.c_str(), flags, 0644);
    EXPECT_GE(fd, 0);
    open_.push_back(fd);
    return fd;
  }

 protected:
  fs::path dir_;
  std::string path_;
  std::vector<int> open_;
};

struct Row {
  const char* name;
  std::function<void(SaveWatch&, const std::string& path)> act;
  bool changed;   // the count of changes moved
  bool settles;   // within the still time, rather than only after an open file's long quiet
};

class WhatHappened : public SaveWatch, public ::testing::WithParamInterface<Row> {};

const Row kRows[] = {
    {"read_and_closed", [](SaveWatch&, const std::string& p) { std::ifstream(p).get(); }, false, true},
    {"written_and_closed", [](SaveWatch&, const std::string& p) { SaveWatch::write(p, "new text"); }, true, true},
    {"truncated_and_open",
     [](SaveWatch& t, const std::string&) { t.open_file(O_WRONLY | O_TRUNC); }, true, false},
    {"opened_for_writing_not_yet_written",
     [](SaveWatch& t, const std::string&) { t.open_file(O_WRONLY); }, false, false},
    {"written_and_open",
     [](SaveWatch& t, const std::string&) { ASSERT_EQ(::write(t.open_file(O_WRONLY), "x", 1), 1); }, true, false},
    {"held_open_by_a_reader", [](SaveWatch& t, const std::string&) { t.open_file(O_RDONLY); }, false, false},
    {"truncated_by_name", [](SaveWatch&, const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }, true,
     false},
    {"renamed_over",
     [](SaveWatch&, const std::string& p) {
       SaveWatch::write(p + ".new", "new text");
       fs::rename(p + ".new", p);
     },
     true, true},
    {"renamed_away_and_written_anew",
     [](SaveWatch&, const std::string& p) {
       fs::rename(p, p + "~");
       SaveWatch::write(p, "new text");
       fs::remove(p + "~");
     },
     true, true},
    {"created_and_open",
     [](SaveWatch& t, const std::string& p) {
       fs::remove(p);
       t.open_file(O_WRONLY | O_CREAT);
     },
     true, false},
    {"linked_in",
     [](SaveWatch&, const std::string& p) {
       SaveWatch::write(p + ".other", "new text");
       fs::remove(p);
       fs::create_hard_link(p + ".other", p);
     },
     true, true},
    {"removed", [](SaveWatch&, const std::string& p) { fs::remove(p); }, true, true},
    {"mode_changed", [](SaveWatch&, const std::string& p) { ::chmod(p.c_str(), 0600); }, true, true},
};

TEST_P(WhatHappened, MovesTheCountAndSettlesAsTheWriterLeftIt) {
  const SaveState before = files::save_state(path_);
  ASSERT_TRUE(before.watched) << before.problem;
  GetParam().act(*this, path_);
  const SaveState after = files::save_state(path_);
  EXPECT_EQ(after.file, before.file);
  EXPECT_EQ(after.events != before.events, GetParam().changed);
  const auto quick = std::max(after.last_event, before.last_event) + files::kSaveStillTime;
  EXPECT_EQ(after.settled(quick), GetParam().settles);
  // Whatever it is, a file left alone long enough is settled: nothing waits forever.
  EXPECT_TRUE(after.settled(files::SaveClock::now() + files::kOpenFileStillTime + files::kSaveStillTime));
}

INSTANTIATE_TEST_SUITE_P(Acts, WhatHappened, ::testing::ValuesIn(kRows), RowName());

// A name first asked about just after a write is not taken as settled at once: the write
// may be the first step of a save the watch did not see begin.
TEST_F(SaveWatch, AFileWrittenJustBeforeItsFirstQueryWaitsTheStillTime) {
  const std::string fresh = (dir_ / "fresh.cg").string();
  write(fresh, "text");
  const SaveState state = files::save_state(fresh);
  EXPECT_FALSE(state.settled(state.last_event));
  EXPECT_TRUE(state.settled(files::SaveClock::now() + files::kSaveStillTime));
}

// More events than the kernel's queue holds: what the writers did is lost, so the file
// counts as changed and must be still again, its open writer forgotten.
TEST_F(SaveWatch, AnOverflowedQueueCountsAsAChangeOfEveryFile) {
  const SaveState before = files::save_state(path_);
  long limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  const std::string other = (dir_ / "other.cg").string();
  const int a = open_file(O_WRONLY);
  const int b = ::open(other.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(b, 0);
  // Alternating names, so that no event folds into the one before it.
  for (long i = 0; i <= limit; ++i) {
    ASSERT_EQ(::pwrite(a, "x", 1, 0), 1);
    ASSERT_EQ(::pwrite(b, "x", 1, 0), 1);
  }
  ::close(b);
  const SaveState after = files::save_state(path_);
  EXPECT_NE(after.events, before.events);
  EXPECT_FALSE(after.writing);
  EXPECT_FALSE(after.settled(after.last_event));
  EXPECT_TRUE(after.settled(after.last_event + files::kSaveStillTime));
}

// The directory removed and made again under the same name: its file is a new file to the
// watch, not one stuck in the old directory's state.
TEST_F(SaveWatch, ADirectoryRemovedAndMadeAgainIsWatchedAfresh) {
  const SaveState first = files::save_state(path_);
  const int fd = open_file(O_WRONLY | O_TRUNC);  // a writer in flight when it goes
  (void)fd;
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  write(path_, "again");
  const SaveState again = files::save_state(path_);
  ASSERT_TRUE(again.watched) << again.problem;
  EXPECT_NE(again.file, first.file);
  EXPECT_FALSE(again.writing);
  EXPECT_TRUE(again.settled(files::SaveClock::now() + files::kSaveStillTime));
}

std::size_t open_descriptors() {
  return std::size_t(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Asked every frame, and about a new directory in each test: one descriptor all along.
TEST_F(SaveWatch, HoldsOneDescriptorHoweverOftenItIsAsked) {
  files::save_state(path_);
  const std::size_t held = open_descriptors();
  for (int i = 0; i < 50; ++i) {
    const fs::path sub = dir_ / std::to_string(i);
    fs::create_directories(sub);
    for (int frame = 0; frame < 20; ++frame) files::save_state((sub / "shader.cg").string());
    fs::remove_all(sub);
  }
  EXPECT_EQ(open_descriptors(), held);
}

}  // namespace
