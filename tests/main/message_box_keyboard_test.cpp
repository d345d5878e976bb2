// A message box answers the keyboard on an X server with no window manager: the keys go
// to whatever has the focus (xdotool without --window types through the server, as a
// person does), the box takes the focus from the window shown before it, and the window
// has it back once the box is answered.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "x_windows.h"

namespace {

constexpr double kBound = 30.0;  // against hanging; nothing is timed

struct KeyRow {
  const char* name;
  const char* key;  // xdotool's name
};

const KeyRow kAnswers[] = {{"Return", "Return"}, {"Escape", "Escape"}, {"space", "space"}, {"keypad_Enter", "KP_Enter"}};

class BoxKeyboard : public ::testing::TestWithParam<KeyRow> {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.running()) << "Xvfb did not start"; }

  // Types `key` to whatever has the keyboard focus.
  void type(const std::string& key) {
    int status = 0;
    command_output({"xdotool", "key", key}, server_.client_environment(), &status);
    EXPECT_EQ(status, 0) << "xdotool key " << key;
  }

  std::string focus() {
    int status = 0;
    return command_output({"xdotool", "getwindowfocus"}, server_.client_environment(), &status);
  }

  PrivateXServer server_;
};

TEST_P(BoxKeyboard, AnswersTheBoxAndTheWindowHasTheFocusAgain) {
  const std::string caption = "Error Loading Texture";
  ChildProcess shower({SHOW_MESSAGE_BOX_PATH, "--window", "image.bmp", caption}, server_.client_environment());
  std::string box;
  ASSERT_TRUE(eventually(kBound, [&] {
    box = find_window_in_tree(server_, caption);
    return !box.empty();
  })) << "no box captioned " << caption << "; stderr: " << shower.stderr_text();

  // The box may not listen the instant it appears; type again until it goes.
  const bool answered = eventually(kBound, [&] {
    type(GetParam().key);
    return find_window_in_tree(server_, caption).empty();
  });
  ASSERT_TRUE(answered) << GetParam().key << " did not answer the box; the focus is on window " << focus();

  // A key now reaches the window shown before the box: the helper ends once A does.
  int status = 0;
  const bool ended = eventually(kBound, [&] {
    type("a");
    return shower.wait_for_exit(0.2, &status);
  });
  ASSERT_TRUE(ended) << "no key reached the window after the box; the focus is on window " << focus();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "IDOK after a key reached the window; stderr: " << shower.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Keys, BoxKeyboard, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<KeyRow>& row) { return std::string(row.param.name); });

}  // namespace
