// Present on a real window of a private X server, read back from the server: the class
// brush before the first frame, the picture stretched over the client area, and after the
// window is resized, a WM_SIZE and the picture stretched over the new size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "child_process.h"
#include "platform/window/win32.h"
#include "platform/window/window_backend.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Presents pictures through the SDL backend and reads the pixels back from the X server, so the
// checks see what is on screen and not what the backend reports. The fixture points the
// environment at its private server before it selects the backend, and opens a second X connection
// of its own. The test finds its window by title, then uses that connection to sample pixels and
// to resize the window from outside.
constexpr const char* kTitle = "present under X";

class RealWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    // WAYLAND_DISPLAY or SDL_VIDEODRIVER could lead SDL away from the private server. The optional
    // keeps "unset" apart from "set but empty" for the restore in TearDown.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("DISPLAY", server_.display().c_str(), 1);
    ASSERT_TRUE(window::select_backend(window::Backend::kSdl));
    WNDCLASSEXA record{};
    record.cbSize = sizeof(record);
    record.lpfnWndProc = DefWindowProcA;
    record.hInstance = instance_;
    record.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    record.lpszClassName = "real_clss";
    ASSERT_NE(RegisterClassExA(&record), 0);
    x_ = XOpenDisplay(server_.display().c_str());
    ASSERT_NE(x_, nullptr);
  }

  void TearDown() override {
    // The window goes before its class, which cannot be unregistered while the window exists.
    if (handle_ != nullptr) DestroyWindow(handle_);
    UnregisterClassA("real_clss", instance_);
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (x_ != nullptr) XCloseDisplay(x_);
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    window::select_backend(window::Backend::kOffscreen);
  }

  // Returns 0 while no window has the title, which lets the caller poll.
  Window x_window() {
    int status = 0;
    const std::string report = command_output({"xwininfo", "-name", kTitle}, server_.client_environment(), &status);
    const std::size_t at = report.find("Window id: ");
    if (status != 0 || at == std::string::npos) return 0;
    // The 11 skips "Window id: ". Base 0 accepts the 0x prefix, and parsing stops at the first
    // character after the number.
    return static_cast<Window>(std::stoul(report.substr(at + 11), nullptr, 0));
  }

  // The server's pixel at (x, y) of the window, as 0xRRGGBB.
  std::uint32_t pixel_at(Window id, int x, int y) {
    XImage* image = XGetImage(x_, id, x, y, 1, 1, AllPlanes, ZPixmap);
    // Real results are masked to 24 bits, so this value can never equal an expected colour.
    if (image == nullptr) return 0xDEADBEEF;
    const auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return value;
  }

  PrivateXServer server_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  HINSTANCE instance_ = GetModuleHandleA(nullptr);
  HWND handle_ = nullptr;
  Display* x_ = nullptr;
};

TEST_F(RealWindowTest, PresentStretchesOverTheClientAreaBeforeAndAfterAResize) {
  handle_ = CreateWindowExA(0, "real_clss", kTitle, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                            nullptr, instance_, nullptr);
  ASSERT_NE(handle_, nullptr) << window::last_error();
  UpdateWindow(handle_);
  Window id = 0;
  ASSERT_TRUE(eventually(20.0, [&] { return (id = x_window()) != 0; }));
  int width = 0;
  int height = 0;
  ASSERT_TRUE(window::client_size(handle_, &width, &height));
  // The 640 x 480 passed at creation is the outer size; the frame takes 16 from the width and 39
  // from the height.
  EXPECT_EQ(width, 624);
  EXPECT_EQ(height, 441);
  EXPECT_EQ(pixel_at(id, 300, 200), 0x000000u) << "the black class brush";

  // One row of two pixels, 8 bytes long. Stretched over 624 columns the colours meet at x = 312,
  // so the samples at 300 and 330 lie on either side of the seam.
  const std::uint32_t halves[] = {0xFF0000, 0x0000FF};
  ASSERT_TRUE(window::present(handle_, halves, 2, 1, sizeof(halves))) << window::last_error();
  EXPECT_EQ(pixel_at(id, 10, 10), 0xFF0000u);
  EXPECT_EQ(pixel_at(id, 300, 430), 0xFF0000u);
  EXPECT_EQ(pixel_at(id, 330, 10), 0x0000FFu);
  EXPECT_EQ(pixel_at(id, 613, 430), 0x0000FFu);

  XResizeWindow(x_, id, 300, 200);
  // Waits until the server has processed the resize; the program still learns of it separately,
  // hence the polling below.
  XSync(x_, False);
  MSG size{};
  ASSERT_TRUE(eventually(20.0, [&] {
    // A WM_SIZE with another width, such as one from creation, is removed and skipped.
    return PeekMessageA(&size, handle_, WM_SIZE, WM_SIZE, PM_REMOVE) && LOWORD(size.lParam) == 300;
  })) << "no WM_SIZE for the new size";
  EXPECT_EQ(size.wParam, SIZE_RESTORED);
  EXPECT_EQ(HIWORD(size.lParam), 200);
  ASSERT_TRUE(window::client_size(handle_, &width, &height));
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 200);

  // New colours, so pixels left from the first picture cannot pass. The seam is now at x = 150.
  const std::uint32_t swapped[] = {0x00FF00, 0xFFFFFF};
  ASSERT_TRUE(window::present(handle_, swapped, 2, 1, sizeof(swapped))) << window::last_error();
  EXPECT_EQ(pixel_at(id, 10, 190), 0x00FF00u);
  EXPECT_EQ(pixel_at(id, 290, 10), 0xFFFFFFu);
}

}  // namespace
