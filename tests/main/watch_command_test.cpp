// glimmerbox-tool watch in a scratch copy of the shipped data: a report at the start and
// one for each of five saves (valid, a typo, valid, a renamed sampler, valid), each under
// a line with the time and the file, each with check's verdict; SIGTERM ends it cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, not an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the searched word
  // is not replaced again. An empty search string would match at every position and the loop would
  // not end.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Starts the tool in a child process for each test, with its standard output on a pipe that the
// test reads line by line.
class WatchCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_folder("glimmerbox_watch");
    for (const auto& entry : fs::directory_iterator(fs::path(GLIMMER_SOURCE_DIR) / "data"))
      fs::copy_file(entry.path(), dir_ / entry.path().filename());
    int out[2];
    // Close-on-exec drops both pipe ends from the tool, but the copy that dup2 makes on its
    // standard output lacks the flag and survives. Once the parent closes its own writing end too,
    // the tool's exit shows up as end of file.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      const std::string dir = dir_.string();
      ::execl(GLIMMERBOX_TOOL_PATH, GLIMMERBOX_TOOL_PATH, "watch", "--dir", dir.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }

  void TearDown() override {
    // Still positive when an assertion ended the test early. The test resets it after its own
    // waitpid, because a reaped pid may already belong to another process.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    remove_scratch_folder(dir_);
  }

  // The next line of its output; none at its end or after a bound against hanging.
  std::optional<std::string> next_line() {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      // One read can bring several lines, so what is left over is served before waiting on the
      // pipe again.
      if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      struct pollfd wait {out_, POLLIN, 0};
      // Short waits of 100 ms let the 20 s limit, which is counted afresh for each line, be
      // checked while the tool is silent.
      if (std::chrono::steady_clock::now() > give_up || ::poll(&wait, 1, 100) < 0) return std::nullopt;
      if (wait.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      // A closed pipe wakes poll with POLLHUP and read then returns 0; an unfinished last line
      // stays in the buffer and is not returned.
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, std::size_t(got));
    }
  }

  // One report: its heading and everything to its verdict line.
  std::string next_report() {
    std::string report;
    while (const std::optional<std::string> line = next_line()) {
      if (line->empty() && report.empty()) continue;
      report += *line + "\n";
      // The verdict ends the report: a line starting with "all is well", or a whole line such as
      // "1 problem" or "3 problems".
      if (line->rfind("all is well", 0) == 0 || std::regex_match(*line, std::regex("[0-9]+ problems?"))) break;
    }
    return report;
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

TEST_F(WatchCommand, ReportsEverySaveWithCheckVerdictAndStopsOnSigterm) {
  const std::string start = next_report();
  EXPECT_NE(start.find("watching"), std::string::npos) << start;
  EXPECT_NE(start.find("all is well"), std::string::npos) << start;

  const fs::path pixel = dir_ / "pixel_shader.cg";
  const std::string good = read_text(pixel);
  struct Save {
    const char* what;
    std::string text;
    const char* verdict;  // a fragment of the report
  };
  // The first save writes back the same bytes, so the report has to follow from the save itself,
  // not from changed content.
  const Save saves[] = {
      {"valid", good, "all is well"},
      {"a typo", replaced(good, "return", "retrun"), "error C"},
      {"valid again", good, "all is well"},
      {"a renamed sampler", replaced(good, "testTexture", "testPicture"), "testTexture"},
      {"valid at last", good, "all is well"},
  };
  const std::regex heading("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} pixel_shader\\.cg saved");
  for (const Save& save : saves) {
    // The temporary stream closes at the end of this statement, so the whole text is on disk
    // before the report is awaited.
    std::ofstream(pixel, std::ios::binary | std::ios::trunc) << save.text;
    const std::string report = next_report();
    const std::string first_line = report.substr(0, report.find('\n'));
    EXPECT_TRUE(std::regex_match(first_line, heading)) << save.what << ":\n" << report;
    EXPECT_NE(report.find(save.verdict), std::string::npos) << save.what << ":\n" << report;
    if (std::string(save.verdict) != "all is well") {
      EXPECT_NE(report.find("problem"), std::string::npos) << save.what << ":\n" << report;
    }
  }

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_NE(next_line().value_or("").find("stopped"), std::string::npos);
  int status = 0;
  ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
