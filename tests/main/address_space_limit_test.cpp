// Running out of memory or threads ends no process: the tool's snapshot runs the program's
// start-up and frames under a limit on its address space, from where the libraries barely
// load to where everything fits, with sixteen drawing threads asked for (each wants a
// stack). Whatever fails must fail cleanly: an exit with a status, never a signal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// A run not ended by then is hung; the real figure is under a second.
constexpr double kHangBound = 60.0;

struct Ending {
  int status = 0;  // the wait status
  std::string err;
};

Ending snapshot_limited_to(long kib, const fs::path& dir) {
  const std::string out = (dir / "frame.png").string();
  const std::string err_path = (dir / "stderr.txt").string();
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE* err = std::fopen(err_path.c_str(), "w");
    if (!err || !std::freopen("/dev/null", "w", stdout)) _exit(126);
    dup2(fileno(err), STDERR_FILENO);
    setenv("GLIMMER_D3D9_WORKERS", "16", 1);
    const rlimit limit{rlim_t(kib) * 1024, rlim_t(kib) * 1024};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    execl(GLIMMERBOX_TOOL_PATH, GLIMMERBOX_TOOL_PATH, "snapshot", "--dir", GLIMMER_SOURCE_DIR "/data", "--frames", "3",
          "--out", out.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Ending ending;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kHangBound);
  pid_t done = 0;
  while ((done = waitpid(pid, &ending.status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &ending.status, 0);
    ending.err = "hung; ";
  }
  std::ifstream in(err_path);
  std::stringstream text;
  text << in.rdbuf();
  ending.err += text.str();
  return ending;
}

TEST(AddressSpaceLimit, TheSnapshotEndsWithAStatusUnderEveryLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime reserves more address space than any of these limits";
#endif
  const fs::path dir = make_scratch_folder("glimmer_limit");
  for (long kib = 20000; kib <= 60000; kib += 2000) {
    const Ending e = snapshot_limited_to(kib, dir);
    EXPECT_TRUE(WIFEXITED(e.status)) << kib << " KiB: ended by signal " << WTERMSIG(e.status) << "\n" << e.err;
    EXPECT_EQ(e.err.find("terminate called"), std::string::npos) << kib << " KiB:\n" << e.err;
  }
  remove_scratch_folder(dir);
}

}  // namespace
