// The system's shared objects a class record names: the process image, the standard icons
// and cursors, the stock brushes. They are never created or freed, so their handles are
// fixed tags; only their identity and a brush's colour matter here.
#include <cstdint>

#include "platform/window/layer.h"

namespace {

// Tags far from any address the process could own, one range per kind.
constexpr std::uintptr_t kModuleTag = 0x7E000000;
constexpr std::uintptr_t kIconTag = 0x7E100000;
constexpr std::uintptr_t kCursorTag = 0x7E200000;
constexpr std::uintptr_t kStockObjectTag = 0x7E300000;

// The system's icon ids run from 32512 (application) to 32518 (shield).
bool known_icon(std::uintptr_t id) { return id >= 32512 && id <= 32518; }
// Cursor ids: 32512..32516 arrow, beam, wait, cross, up arrow; 32640..32651 the sizing and
// other pointers.
bool known_cursor(std::uintptr_t id) {
  return (id >= 32512 && id <= 32516) || (id >= 32640 && id <= 32651);
}

// White, light grey, grey, dark grey and black, in the order of their stock indices.
constexpr std::uint32_t kStockBrushColours[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};

}  // namespace

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
  // Only the program's own image is loaded; there are no other modules to name.
  if (lpModuleName != nullptr) return nullptr;
  return reinterpret_cast<HMODULE>(kModuleTag);
}

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
  // The program has no icon resources of its own: only the system's, asked for by id.
  if (hInstance != nullptr || !IS_INTRESOURCE(lpIconName)) return nullptr;
  const auto id = reinterpret_cast<std::uintptr_t>(lpIconName);
  if (!known_icon(id)) return nullptr;
  return reinterpret_cast<HICON>(kIconTag + id);
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
  if (hInstance != nullptr || !IS_INTRESOURCE(lpCursorName)) return nullptr;
  const auto id = reinterpret_cast<std::uintptr_t>(lpCursorName);
  if (!known_cursor(id)) return nullptr;
  return reinterpret_cast<HCURSOR>(kCursorTag + id);
}

HGDIOBJ WINAPI GetStockObject(int i) {
  if (i < WHITE_BRUSH || i > NULL_BRUSH) return nullptr;
  return reinterpret_cast<HGDIOBJ>(kStockObjectTag + static_cast<std::uintptr_t>(i));
}

namespace window {

bool brush_colour(HBRUSH brush, std::uint32_t* colour) {
  const auto tag = reinterpret_cast<std::uintptr_t>(brush);
  if (tag < kStockObjectTag || tag > kStockObjectTag + BLACK_BRUSH) return false;
  *colour = kStockBrushColours[tag - kStockObjectTag];
  return true;
}

}  // namespace window
