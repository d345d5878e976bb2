// The real program and the real window layer under a private X server: the window appears
// with its title and client size, survives input and resizing, a window manager's close
// request and SIGTERM/SIGINT end
// it with status 0, no display gives status 5 and one line, and a message box blocks until
// a key dismisses it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "x_windows.h"

namespace {

// Bounds against hanging, far above what any step takes; nothing is timed.
constexpr double kStartBound = 30.0;
constexpr double kExitBound = 20.0;

class ProgramUnderX : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running()) << "Xvfb did not start";
    // The program reads its pictures and shaders from the working directory; without them
    // its load-error boxes would wait for a person.
    ASSERT_EQ(chdir(GLIMMER_SOURCE_DIR "/data"), 0);
  }

  // Starts the program and waits for its window.
  WindowInfo start_program() {
    program_ = std::make_unique<ChildProcess>(std::vector<std::string>{GLIMMERBOX_PATH}, server_.client_environment());
    WindowInfo info;
    eventually(kStartBound, [&] {
      info = find_program_window(server_);
      return !info.id.empty();
    });
    return info;
  }

  PrivateXServer server_;
  std::unique_ptr<ChildProcess> program_;
};

TEST_F(ProgramUnderX, OpensItsTitledWindowAndACloseRequestEndsItWithStatusZero) {
  const WindowInfo window = start_program();
  ASSERT_FALSE(window.id.empty()) << "no window titled " << kTitle << "; stderr: " << program_->stderr_text();
  EXPECT_EQ(window.width, 624);
  EXPECT_EQ(window.height, 441);

  // Keys, clicks and a resize do nothing the default procedure would not: it keeps running.
  for (const std::vector<std::string>& input :
       {std::vector<std::string>{"xdotool", "key", "--window", window.id, "Escape", "q", "Return", "F10"},
        std::vector<std::string>{"xdotool", "mousemove", "--window", window.id, "100", "100", "click", "1"},
        std::vector<std::string>{"xdotool", "windowsize", window.id, "320", "240"}}) {
    int input_status = 0;
    command_output(input, server_.client_environment(), &input_status);
    EXPECT_EQ(input_status, 0) << input[1];
  }
  int early_status = 0;
  ASSERT_FALSE(program_->wait_for_exit(0.5, &early_status)) << "input ended the program";
  EXPECT_EQ(find_program_window(server_).width, 320);

  int close_status = 0;
  command_output({SEND_CLOSE_REQUEST_PATH, window.id}, server_.client_environment(), &close_status);
  ASSERT_EQ(close_status, 0);
  int status = 0;
  ASSERT_TRUE(program_->wait_for_exit(kExitBound, &status)) << "still running after the close request";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << program_->stderr_text();
}

TEST_F(ProgramUnderX, TerminationSignalsCloseTheWindowAndEndWithStatusZero) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal_number));
    ASSERT_FALSE(start_program().id.empty()) << program_->stderr_text();
    kill(program_->pid(), signal_number);
    int status = 0;
    ASSERT_TRUE(program_->wait_for_exit(kExitBound, &status)) << "still running after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << program_->stderr_text();
  }
}

TEST(ProgramWithoutDisplay, EndsWithStatusFiveAndOneLineCarryingTheFullCode) {
  ChildProcess program({GLIMMERBOX_PATH},
                       environment_with({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                                         {"SDL_VIDEODRIVER", std::nullopt}}));
  int status = 0;
  ASSERT_TRUE(program.wait_for_exit(kExitBound, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  const std::string text = program.stderr_text();
  EXPECT_NE(text.find("0x80004005"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(ProgramUnderX, AMessageBoxBlocksUntilAKeyDismissesItAndAnswersOk) {
  const std::string caption = "Error Loading Texture";
  ChildProcess shower({SHOW_MESSAGE_BOX_PATH, "image.bmp", caption}, server_.client_environment());
  std::string box;
  ASSERT_TRUE(eventually(kStartBound, [&] {
    box = find_window_in_tree(server_, caption);
    return !box.empty();
  })) << "no box captioned " << caption << "; stderr: " << shower.stderr_text();

  int status = 0;
  EXPECT_FALSE(shower.wait_for_exit(0.0, &status)) << "MessageBoxA returned while its box was open";
  // The box may not listen for keys the instant it appears; press again until it goes.
  bool ended = false;
  eventually(kExitBound, [&] {
    int key_status = 0;
    command_output({"xdotool", "key", "--window", box, "Return"}, server_.client_environment(), &key_status);
    ended = shower.wait_for_exit(0.5, &status);
    return ended;
  });
  ASSERT_TRUE(ended) << "the box was not dismissed by Return";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "IDOK, with the box recorded; stderr: " << shower.stderr_text();
}

TEST(MessageBoxWithoutDisplay, IsOneLineOnStandardErrorAndAnswersOk) {
  ChildProcess shower({SHOW_MESSAGE_BOX_PATH, "pixel_shader.cg(3) : error", "Error Compiling Pixel Shader"},
                      environment_with({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt},
                                        {"SDL_VIDEODRIVER", std::nullopt}}));
  int status = 0;
  ASSERT_TRUE(shower.wait_for_exit(kExitBound, &status));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(shower.stderr_text(), "Error Compiling Pixel Shader: pixel_shader.cg(3) : error\n");
}

}  // namespace
