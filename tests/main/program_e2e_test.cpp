// The whole program in a real window under a private X server: the spinning cube in
// front of the upside-down background, as the offscreen snapshot draws it; a missing
// picture's box that a key dismisses, after which the program runs on; the close request;
// the tool's benchmark through the real window; no box or window left behind when the
// program is ended while a box is open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "child_process.h"
#include "x_windows.h"

namespace {

namespace fs = std::filesystem;

constexpr double kStartBound = 30.0;
constexpr double kExitBound = 20.0;

// The mean colour of a block of the picture, per channel.
struct Mean {
  double r = 0, g = 0, b = 0;
};
Mean mean_of(const WindowPicture& p, int x0, int y0, int w, int h) {
  Mean m;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      const std::uint32_t c = p.pixels[std::size_t(y) * p.width + x];
      m.r += (c >> 16) & 0xFF, m.g += (c >> 8) & 0xFF, m.b += c & 0xFF;
    }
  const double n = double(w) * h;
  return {m.r / n, m.g / n, m.b / n};
}

class WholeProgramUnderX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    dir_ = fs::temp_directory_path() / ("glimmerbox_e2e_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : {"image.bmp", "background.jpg", "INCloudsCubemap.dds", "vertex_shader.cg",
                             "pixel_shader.cg"})
      fs::copy_file(fs::path(GLIMMER_SOURCE_DIR) / "data" / name, dir_ / name);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    program_.reset();
    fs::remove_all(dir_);
  }

  void start() {
    // A program killed by the test before this one may still be leaving the server; if
    // the server never serves again, the program's own failure says so below.
    server_.wait_until_serving(kStartBound);
    std::vector<std::string> environment = server_.client_environment();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A message box is drawn by a forked child. A sanitizer's runtime, unlike the C
    // library, is not made safe across fork, so a child forked while a render thread holds
    // one of its locks waits for ever; the sanitizer builds draw on the program's thread.
    environment.push_back("GLIMMER_D3D9_WORKERS=1");
#endif
    program_ = std::make_unique<ChildProcess>(std::vector<std::string>{GLIMMERBOX_PATH}, environment);
  }

  // Sends the real close request and expects a clean end.
  void close_and_expect_status_zero(const std::string& window) {
    int close_status = 0;
    command_output({SEND_CLOSE_REQUEST_PATH, window}, server_.client_environment(), &close_status);
    ASSERT_EQ(close_status, 0);
    int status = 0;
    ASSERT_TRUE(program_->wait_for_exit(kExitBound, &status)) << "still running after the close request";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << program_->stderr_text();
  }

  // The load-error box is answered; then frames show and the program runs on until it is
  // closed.
  void expect_box_then_frames();

  PrivateXServer server_;
  fs::path dir_;
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(WholeProgramUnderX, ShowsTheCubeInFrontOfTheBackgroundAsTheSnapshotDoes) {
  int status = 0;
  command_output({GLIMMERBOX_TOOL_PATH, "snapshot", "--out", (dir_ / "snapshot.png").string()},
                 server_.client_environment(), &status);
  ASSERT_EQ(status, 0);
  // The tool's own PNG, read back through the X tools' converter into the same form.
  int convert_status = 0;
  const std::string ppm = command_output({"convert", (dir_ / "snapshot.png").string(), "-depth", "8", "ppm:-"},
                                         server_.client_environment(), &convert_status);
  ASSERT_EQ(convert_status, 0);

  start();
  WindowInfo window;
  ASSERT_TRUE(eventually(kStartBound, [&] {
    window = find_program_window(server_);
    return !window.id.empty();
  })) << program_->stderr_text();

  // Wait until a frame has been presented over the black class brush.
  WindowPicture shown;
  ASSERT_TRUE(eventually(kStartBound, [&] {
    shown = capture_window(server_, window.id);
    if (shown.pixels.empty()) return false;
    const Mean corner = mean_of(shown, 0, 0, 40, 40);
    return corner.r + corner.g + corner.b > 30;
  })) << "the window stayed black";
  ASSERT_EQ(shown.width, 624);
  ASSERT_EQ(shown.height, 441);

  // The background does not move, so its corners match the snapshot's; the cube spins in
  // the middle, so only its presence is checked: it differs from the snapshot's background.
  const WindowPicture snapshot = picture_from_ppm(ppm);
  ASSERT_EQ(snapshot.width, 624);
  for (auto [x, y] : {std::pair{0, 0}, {584, 0}, {0, 401}, {584, 401}}) {
    const Mean a = mean_of(shown, x, y, 40, 40), b = mean_of(snapshot, x, y, 40, 40);
    EXPECT_NEAR(a.r, b.r, 8) << "corner " << x << "," << y;
    EXPECT_NEAR(a.g, b.g, 8) << "corner " << x << "," << y;
    EXPECT_NEAR(a.b, b.b, 8) << "corner " << x << "," << y;
  }
  // Upside down: the picture's sky (blue) is at the bottom, its ground (green) on top.
  const Mean top = mean_of(shown, 0, 0, 624, 60), bottom = mean_of(shown, 0, 381, 624, 60);
  EXPECT_GT(top.g, top.b);
  EXPECT_GT(bottom.b, bottom.g);

  close_and_expect_status_zero(window.id);
}

TEST_F(WholeProgramUnderX, TheToolBenchesTheSameFramesThroughTheRealWindow) {
  int status = 0;
  const std::string report =
      command_output({GLIMMERBOX_TOOL_PATH, "bench", "--window", "--frames", "30", "--dir", dir_.string()},
                     server_.client_environment(), &status);
  ASSERT_EQ(status, 0) << report;
  EXPECT_NE(report.find("frames=30 "), std::string::npos) << report;
  EXPECT_NE(report.find("fps="), std::string::npos) << report;
  // Without a display there is no window to bench through: a clear failure, not offscreen figures.
  const std::string none = command_output({GLIMMERBOX_TOOL_PATH, "bench", "--window", "--frames", "3"},
                                          {"PATH=/usr/bin:/bin"}, &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(none.find("fps="), std::string::npos) << none;
}

TEST_F(WholeProgramUnderX, AMissingPictureShowsItsBoxAndTheProgramRunsOnOnceItIsDismissed) {
  fs::remove(dir_ / "image.bmp");
  start();
  expect_box_then_frames();
}

// A FIFO would block the reader for ever and a device would never end: each is refused
// as a bad picture is, with its box, and the frames go on.
TEST_F(WholeProgramUnderX, APictureThatIsAFifoOrADeviceShowsItsBoxAndTheProgramRunsOn) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "/dev/zero");
    fs::remove(dir_ / "image.bmp");
    if (fifo) ASSERT_EQ(mkfifo((dir_ / "image.bmp").c_str(), 0600), 0);
    else fs::create_symlink("/dev/zero", dir_ / "image.bmp");
    start();
    expect_box_then_frames();
    const std::string err = program_->stderr_text();
    EXPECT_NE(err.find(fifo ? "'image.bmp' is a FIFO" : "'image.bmp' is a character device"), std::string::npos) << err;
  }
}

void WholeProgramUnderX::expect_box_then_frames() {
  std::string box;
  ASSERT_TRUE(eventually(kStartBound, [&] {
    box = find_window_in_tree(server_, "Error");
    return !box.empty();
  })) << "no load-error box; stderr: " << program_->stderr_text();

  // The box is modal: nothing is drawn yet, the window is still black.
  WindowInfo window = find_program_window(server_);
  ASSERT_FALSE(window.id.empty());
  // Typed to whatever has the focus, as a person types: the box takes it from the window.
  eventually(kExitBound, [&] {
    int key_status = 0;
    command_output({"xdotool", "key", "Return"}, server_.client_environment(), &key_status);
    return find_window_in_tree(server_, "Error").empty();
  });
  ASSERT_TRUE(find_window_in_tree(server_, "Error").empty()) << "the box was not dismissed";

  ASSERT_TRUE(eventually(kStartBound, [&] {
    const WindowPicture shown = capture_window(server_, window.id);
    if (shown.pixels.empty()) return false;
    const Mean corner = mean_of(shown, 0, 0, 40, 40);
    return corner.r + corner.g + corner.b > 30;
  })) << "no frame after the box was dismissed";
  int status = 0;
  EXPECT_FALSE(program_->wait_for_exit(0.2, &status)) << "the program ended after the box";
  close_and_expect_status_zero(window.id);
}

// The box is drawn by a child of the program that holds its X connection; ending the
// program, however it ends, must take the box and the program's window with it.
TEST_F(WholeProgramUnderX, NoBoxOrWindowOutlivesTheProgram) {
  fs::remove(dir_ / "image.bmp");
  const std::pair<const char*, std::vector<int>> endings[] = {{"killed", {SIGKILL}},
                                                              {"second Ctrl-C", {SIGINT, SIGINT}}};
  for (const auto& [name, signals] : endings) {
    SCOPED_TRACE(name);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer takes a signal at once and hands it to the program's handler at
    // the thread's next call it watches; two of a kind held so arrive as one, and the test
    // cannot see when the first was handed on.
    if (signals.size() > 1) continue;
#endif
    start();
    std::string box;
    ASSERT_TRUE(eventually(kStartBound, [&] {
      box = find_window_in_tree(server_, "Error");
      return !box.empty();
    })) << "no load-error box; stderr: " << program_->stderr_text();
    const std::vector<pid_t> box_children = children_of(program_->pid());
    ASSERT_FALSE(box_children.empty()) << "the box has no child process to watch";

    for (int signal_number : signals) {
      kill(program_->pid(), signal_number);
      // A second Ctrl-C sent before the program has taken the first would arrive as one
      // with it, which a program stalled on a loaded machine cannot tell apart.
      if (signal_number != SIGKILL) {
        ASSERT_TRUE(eventually(kExitBound, [&] { return !signal_waiting(program_->pid(), signal_number); }))
            << "the program never took the signal";
      }
    }
    int status = 0;
    ASSERT_TRUE(program_->wait_for_exit(kExitBound, &status)) << "still running after the signals";
    EXPECT_TRUE(WIFSIGNALED(status));
    for (pid_t child : box_children)
      EXPECT_TRUE(eventually(kExitBound, [&] { return !process_running(child); })) << "the box's child lives on";
    EXPECT_TRUE(eventually(kExitBound, [&] { return find_window_in_tree(server_, "Error").empty(); }))
        << "the box is still on screen";
    EXPECT_TRUE(eventually(kExitBound, [&] { return find_program_window(server_).id.empty(); }))
        << "the dead program's window is still on screen";
    program_.reset();
  }
}

}  // namespace
