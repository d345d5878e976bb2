// The decoration the platform's standard theme draws around a client area at 96 dpi. The
// window is made at its client size, so the picture has the same size under any window
// manager: an overlapped 640 x 480 window always has a 624 x 441 client area.
#include "platform/window/layer.h"

namespace {
constexpr LONG kSizingFrame = 8;  // sizing border 4 + padded border 4
constexpr LONG kFixedFrame = 3;
constexpr LONG kThinBorder = 1;
constexpr LONG kCaption = 23;
constexpr LONG kMenuBar = 20;
}  // namespace

namespace window {

RECT frame_insets(DWORD style, bool menu) {
  LONG side = 0;
  if (style & WS_THICKFRAME) {
    side = kSizingFrame;
  } else if (style & WS_DLGFRAME) {
    side = kFixedFrame;
  } else if (style & WS_BORDER) {
    side = kThinBorder;
  }
  LONG top = side;
  if ((style & WS_CAPTION) == WS_CAPTION) top += kCaption;
  if (menu) top += kMenuBar;
  return RECT{side, top, side, side};
}

}  // namespace window

BOOL WINAPI AdjustWindowRect(RECT* lpRect, DWORD dwStyle, BOOL bMenu) {
  if (lpRect == nullptr) return FALSE;
  const RECT insets = window::frame_insets(dwStyle, bMenu != FALSE);
  lpRect->left -= insets.left;
  lpRect->top -= insets.top;
  lpRect->right += insets.right;
  lpRect->bottom += insets.bottom;
  return TRUE;
}
