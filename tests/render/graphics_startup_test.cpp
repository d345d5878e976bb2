#include <gtest/gtest.h>

#include "main/application.h"
#include "main/graphics.h"
#include "platform/window/win32.h"
#include "render/frame.h"

namespace {

TEST(GraphicsStartup, WithoutADeviceTheProgramQuitsWithEFailAndNothingTouchesTheDevice) {
  const HWND saved = my_hWnd;
  my_hWnd = nullptr;  // no window to make a device on
  init_graphics();
  EXPECT_NE(my_D3D, nullptr);
  EXPECT_EQ(my_device, nullptr);
  EXPECT_EQ(my_texture, nullptr);

  bool quit = false;
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
    if (message.message == WM_QUIT) {
      quit = true;
      EXPECT_EQ(static_cast<HRESULT>(message.wParam), E_FAIL);
    }
  EXPECT_TRUE(quit);

  render_frame();      // nothing to draw on, and no crash
  cleanup_graphics();  // releases only the Direct3D object
  my_D3D = nullptr;
  my_hWnd = saved;
}

}  // namespace
