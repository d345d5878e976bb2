// GLIMMER_D3D9_PATH: a new device draws on the path the variable names, and an unknown
// value is reported on stderr and leaves the fast path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "device_fixture.h"
#include "platform/d3d9/device_control.h"

namespace {

// Puts the environment variable back after each test, so that devices made by later tests in the
// process see the value the run was started with.
class DrawPathSettingTest : public DeviceTest {
 protected:
  void SetUp() override {
    // Copied into a string, since a later setenv may invalidate the pointer getenv returned.
    if (const char* before = std::getenv("GLIMMER_D3D9_PATH")) before_ = before;
    DeviceTest::SetUp();
  }
  void TearDown() override {
    DeviceTest::TearDown();
    if (before_)
      setenv("GLIMMER_D3D9_PATH", before_->c_str(), 1);
    else
      unsetenv("GLIMMER_D3D9_PATH");
  }
  // Empty when the variable was unset, which differs from being set to an empty string.
  std::optional<std::string> before_;
};

TEST_F(DrawPathSettingTest, ANewDeviceTakesTheVariableAndAnUnknownValueIsReported) {
  struct Case {
    const char* value;  // null: unset
    bool reference;
    const char* message;  // on stderr; "" for none
  } cases[] = {
      {nullptr, false, ""},
      {"", false, ""},
      {"fast", false, ""},
      {"reference", true, ""},
      {"Reference", false, "GLIMMER_D3D9_PATH='Reference' is not a drawing path (fast or reference); drawing on the fast path\n"},
      {"reference ", false, "GLIMMER_D3D9_PATH='reference ' is not a drawing path"},
  };
  for (const Case& c : cases) {
    // Set before make_device, because the variable is read when a device is created.
    if (c.value)
      setenv("GLIMMER_D3D9_PATH", c.value, 1);
    else
      unsetenv("GLIMMER_D3D9_PATH");
    testing::internal::CaptureStderr();
    make_device(kWidth, kHeight);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string name = c.value ? std::string("'") + c.value + "'" : "unset";
    EXPECT_EQ(d3d9::reference_path(device_), c.reference) << name;
    // A non-empty message needs only to appear somewhere in the output, so the last case gives
    // just its beginning; an empty one demands silence.
    if (*c.message)
      EXPECT_NE(said.find(c.message), std::string::npos) << name << ": " << said;
    else
      EXPECT_EQ(said, "") << name;
  }
}

}  // namespace
