// SDL events -> messages. Keys carry the platform's virtual-key codes and the documented
// lParam bits (repeat count, scan code, extended key, context, previous state,
// transition); mouse
// messages carry client coordinates as signed 16-bit halves and the MK_ flags; typed text
// becomes one WM_CHAR per character; the window manager's close request is WM_CLOSE and
// size changes are WM_SIZE.
#include "platform/window/sdl_messages.h"

#include <cstdint>

namespace window::sdl {
namespace {

// LPARAM{1} makes each shift happen in LPARAM's own type rather than in int. translate_key ORs
// these flags over the repeat count in the low 16 bits and the scan code in bits 16-23, so none of
// them may fall below bit 24.
constexpr LPARAM kExtendedKeyBit = LPARAM{1} << 24;
constexpr LPARAM kContextBit = LPARAM{1} << 29;
constexpr LPARAM kPreviousStateBit = LPARAM{1} << 30;
constexpr LPARAM kTransitionBit = LPARAM{1} << 31;

// Screen position of the last motion or button event, shared by all windows and (0, 0) until the
// first one. message_for copies it into every message, and wheel messages also take their lParam
// from it, so remember_cursor has to run before the message is built.
POINT last_cursor{0, 0};

// The time is SDL's own event timestamp. It survives into the queue because drain_backend pushes
// these messages directly, while post_message would stamp them again.
MSG message_for(HWND handle, UINT number, WPARAM w, LPARAM l, Uint32 timestamp) {
  return MSG{handle, number, w, l, static_cast<DWORD>(timestamp), last_cursor, 0};
}

// The PC keyboard's scan code (set 1) of a physical key, as lParam bits 16-23 carry it,
// and whether it is one of the keys that sit apart from the typewriter block (the
// extended-key bit). SDL's scancodes are the USB usage ids.
struct ScanCode {
  BYTE code;
  bool extended;
};

// Works from the physical key, so the result does not change with the keyboard layout. Several
// keys share a code and differ only in the extended flag: 0x52 is keypad 0 without it and Insert
// with it, and 0x45 is Pause without it and Num Lock with it.
ScanCode scan_code(SDL_Scancode key) {
  // A..Z in USB order.
  static constexpr BYTE kLetters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                        0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                        0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  // Keypad 1..9, then 0.
  static constexpr BYTE kKeypad[10] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49, 0x52};
  if (key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z) return {kLetters[key - SDL_SCANCODE_A], false};
  // SDL orders the digit row 1..9 and then 0, as set 1 does, so one offset serves all ten: 1 gives
  // 0x02 and 0 gives 0x02 + 9 = 0x0B.
  if (key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_0) return {static_cast<BYTE>(0x02 + (key - SDL_SCANCODE_1)), false};
  // The run stops at F10 (0x3B + 9 = 0x44). F11 and F12 are 0x57 and 0x58, which do not follow on,
  // so the switch handles them.
  if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F10) return {static_cast<BYTE>(0x3B + (key - SDL_SCANCODE_F1)), false};
  if (key >= SDL_SCANCODE_KP_1 && key <= SDL_SCANCODE_KP_0) return {kKeypad[key - SDL_SCANCODE_KP_1], false};
  switch (key) {
    case SDL_SCANCODE_RETURN: return {0x1C, false};
    case SDL_SCANCODE_ESCAPE: return {0x01, false};
    case SDL_SCANCODE_BACKSPACE: return {0x0E, false};
    case SDL_SCANCODE_TAB: return {0x0F, false};
    case SDL_SCANCODE_SPACE: return {0x39, false};
    case SDL_SCANCODE_MINUS: return {0x0C, false};
    case SDL_SCANCODE_EQUALS: return {0x0D, false};
    case SDL_SCANCODE_LEFTBRACKET: return {0x1A, false};
    case SDL_SCANCODE_RIGHTBRACKET: return {0x1B, false};
    case SDL_SCANCODE_BACKSLASH: return {0x2B, false};
    case SDL_SCANCODE_SEMICOLON: return {0x27, false};
    case SDL_SCANCODE_APOSTROPHE: return {0x28, false};
    case SDL_SCANCODE_GRAVE: return {0x29, false};
    case SDL_SCANCODE_COMMA: return {0x33, false};
    case SDL_SCANCODE_PERIOD: return {0x34, false};
    case SDL_SCANCODE_SLASH: return {0x35, false};
    case SDL_SCANCODE_CAPSLOCK: return {0x3A, false};
    case SDL_SCANCODE_F11: return {0x57, false};
    case SDL_SCANCODE_F12: return {0x58, false};
    case SDL_SCANCODE_SCROLLLOCK: return {0x46, false};
    case SDL_SCANCODE_PAUSE: return {0x45, false};
    case SDL_SCANCODE_NUMLOCKCLEAR: return {0x45, true};
    case SDL_SCANCODE_INSERT: return {0x52, true};
    case SDL_SCANCODE_HOME: return {0x47, true};
    case SDL_SCANCODE_PAGEUP: return {0x49, true};
    case SDL_SCANCODE_DELETE: return {0x53, true};
    case SDL_SCANCODE_END: return {0x4F, true};
    case SDL_SCANCODE_PAGEDOWN: return {0x51, true};
    case SDL_SCANCODE_RIGHT: return {0x4D, true};
    case SDL_SCANCODE_LEFT: return {0x4B, true};
    case SDL_SCANCODE_DOWN: return {0x50, true};
    case SDL_SCANCODE_UP: return {0x48, true};
    case SDL_SCANCODE_KP_DIVIDE: return {0x35, true};
    case SDL_SCANCODE_KP_MULTIPLY: return {0x37, false};
    case SDL_SCANCODE_KP_MINUS: return {0x4A, false};
    case SDL_SCANCODE_KP_PLUS: return {0x4E, false};
    case SDL_SCANCODE_KP_ENTER: return {0x1C, true};
    case SDL_SCANCODE_KP_PERIOD: return {0x53, false};
    case SDL_SCANCODE_LCTRL: return {0x1D, false};
    case SDL_SCANCODE_LSHIFT: return {0x2A, false};
    case SDL_SCANCODE_LALT: return {0x38, false};
    case SDL_SCANCODE_RCTRL: return {0x1D, true};
    case SDL_SCANCODE_RSHIFT: return {0x36, false};
    case SDL_SCANCODE_RALT: return {0x38, true};
    // A key missing from the table still produces its message, with scan code 0, because
    // translate_key drops keys only when they have no virtual-key code.
    default: return {0, false};
  }
}

// The caller supplies the button mask, but Shift and Ctrl are read from SDL's current modifier
// state, since mouse events do not carry it.
WPARAM mouse_key_flags(Uint32 buttons) {
  WPARAM flags = 0;
  if (buttons & SDL_BUTTON_LMASK) flags |= MK_LBUTTON;
  if (buttons & SDL_BUTTON_RMASK) flags |= MK_RBUTTON;
  if (buttons & SDL_BUTTON_MMASK) flags |= MK_MBUTTON;
  const SDL_Keymod mods = SDL_GetModState();
  if (mods & KMOD_SHIFT) flags |= MK_SHIFT;
  if (mods & KMOD_CTRL) flags |= MK_CONTROL;
  return flags;
}

// Each coordinate is cut to 16 bits before packing, so the sign of a negative x cannot spill into
// y's half: (-5, 10) becomes 0x000AFFFB. Readers must sign-extend both halves to get -5 back.
LPARAM client_point(Sint32 x, Sint32 y) {
  return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(x)), static_cast<WORD>(static_cast<SHORT>(y)));
}

// Adds the window's position to the client coordinates: a window at (100, 50) with the cursor at
// (20, 30) stores (120, 80). If the id no longer names a window, the offset stays 0 and the client
// coordinates are stored as they are.
void remember_cursor(Uint32 window_id, Sint32 x, Sint32 y) {
  int left = 0;
  int top = 0;
  if (SDL_Window* sdl_window = SDL_GetWindowFromID(window_id)) SDL_GetWindowPosition(sdl_window, &left, &top);
  last_cursor = POINT{left + x, top + y};
}

// The virtual-key code comes from the layout's key symbol and the scan code from the physical key.
// On a US layout, pressing A gives lParam 0x001E0001, a repeat 0x401E0001 and the release
// 0xC01E0001; pressing Right, an extended key, gives 0x014D0001.
void translate_key(const SDL_KeyboardEvent& key, HWND handle, std::vector<MSG>* messages) {
  const WPARAM code = virtual_key(key.keysym.sym);
  if (code == 0) return;
  const bool down = key.type == SDL_KEYDOWN;
  const bool alt = (key.keysym.mod & KMOD_ALT) != 0;
  const ScanCode scan = scan_code(key.keysym.scancode);
  LPARAM bits = 1;  // repeat count: SDL reports each repeat as its own event
  bits |= static_cast<LPARAM>(scan.code) << 16;
  if (scan.extended) bits |= kExtendedKeyBit;
  // The context bit follows Alt alone, so F10 without Alt is sent as a system key with this bit
  // clear.
  if (alt) bits |= kContextBit;
  // A release always follows a held key, and a repeat means the key was already down; only a first
  // press leaves the bit clear.
  if (!down || key.repeat) bits |= kPreviousStateBit;
  if (!down) bits |= kTransitionBit;
  // Alt held, or F10 alone, makes the system-key variants.
  const bool system = alt || code == VK_F10;
  const UINT number = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  messages->push_back(message_for(handle, number, code, bits, key.timestamp));
}

// One WM_CHAR per UTF-8 character; the A-suffixed queue carries single bytes, so a
// character outside Latin-1 arrives as '?'.
void translate_text(const SDL_TextInputEvent& text, HWND handle, std::vector<MSG>* messages) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.text);
  // The text ends at its null byte or at the end of the array, whichever comes first.
  for (std::size_t i = 0; i < sizeof(text.text) && bytes[i] != 0;) {
    std::uint32_t code = bytes[i];
    int length = 1;
    // The lead byte gives the sequence length and its low bits start the code. The tests run from
    // the highest threshold down because each lower one would also match the longer forms. For
    // 0xC3 0xA9 the code starts as 0x03, then (0x03 << 6) | 0x29 = 0xE9, sent as one WM_CHAR.
    if (code >= 0xF0) { code &= 0x07; length = 4; }
    else if (code >= 0xE0) { code &= 0x0F; length = 3; }
    else if (code >= 0xC0) { code &= 0x1F; length = 2; }
    else if (code >= 0x80) { code = '?'; }  // a stray continuation byte
    for (int k = 1; k < length; ++k) {
      const std::size_t at = i + static_cast<std::size_t>(k);
      // A broken sequence becomes one '?', and length shrinks to the bytes accepted so far, so
      // decoding resumes at the offending byte: 0xC3 0x41 yields '?' and then 'A'. As k starts at
      // 1, the loop always advances.
      if (at >= sizeof(text.text) || (bytes[at] & 0xC0) != 0x80) { code = '?'; length = k; break; }
      code = (code << 6) | (bytes[at] & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    messages->push_back(message_for(handle, WM_CHAR, code < 256 ? code : '?', 1, text.timestamp));
  }
}

void translate_window_event(const SDL_WindowEvent& event, HWND handle, std::vector<MSG>* messages) {
  auto size_message = [&](WPARAM kind, int width, int height) {
    messages->push_back(message_for(handle, WM_SIZE, kind,
                                    MAKELPARAM(static_cast<WORD>(width), static_cast<WORD>(height)),
                                    event.timestamp));
  };
  // Maximize and restore events carry no size, so it is asked of the window; it stays 0 by 0 if
  // the window is gone.
  auto current_size = [&](WPARAM kind) {
    int width = 0;
    int height = 0;
    if (SDL_Window* sdl_window = SDL_GetWindowFromID(event.windowID)) SDL_GetWindowSize(sdl_window, &width, &height);
    size_message(kind, width, height);
  };
  switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE:
      // Only the request is passed on; nothing is destroyed here, so the window stays until the
      // program acts on the message.
      messages->push_back(message_for(handle, WM_CLOSE, 0, 0, event.timestamp));
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      size_message(SIZE_RESTORED, event.data1, event.data2);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      size_message(SIZE_MINIMIZED, 0, 0);
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      current_size(SIZE_MAXIMIZED);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      current_size(SIZE_RESTORED);
      break;
    default:
      break;
  }
}

}  // namespace

// Letters map to their uppercase codes whether or not Shift is held. Left and right Shift, Ctrl
// and Alt fold into one code each, as do Return and keypad Enter; only the scan code and extended
// bit in lParam still tell them apart.
WPARAM virtual_key(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return static_cast<WPARAM>('A' + (key - SDLK_a));
  if (key >= SDLK_0 && key <= SDLK_9) return static_cast<WPARAM>('0' + (key - SDLK_0));
  if (key >= SDLK_F1 && key <= SDLK_F12) return VK_F1 + static_cast<WPARAM>(key - SDLK_F1);
  // SDL places keypad 0 after 9, while the virtual-key codes start at 0, so this range covers 1..9
  // and the switch handles 0.
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return VK_NUMPAD0 + 1 + static_cast<WPARAM>(key - SDLK_KP_1);
  switch (key) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_CAPSLOCK: return VK_CAPITAL;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_KP_PERIOD: return VK_DECIMAL;
    case SDLK_KP_DIVIDE: return VK_DIVIDE;
    case SDLK_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDLK_SCROLLLOCK: return VK_SCROLL;
    default: return 0;
  }
}

// Events whose window id has no handle are dropped. Messages are appended, so what is already in
// the vector keeps its place and the events' order is kept.
void translate_event(const SDL_Event& event, HandleLookup handle_of, std::vector<MSG>* messages) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      if (HWND handle = handle_of(event.window.windowID)) translate_window_event(event.window, handle, messages);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (HWND handle = handle_of(event.key.windowID)) translate_key(event.key, handle, messages);
      break;
    case SDL_TEXTINPUT:
      if (HWND handle = handle_of(event.text.windowID)) translate_text(event.text, handle, messages);
      break;
    case SDL_MOUSEMOTION:
      if (HWND handle = handle_of(event.motion.windowID)) {
        remember_cursor(event.motion.windowID, event.motion.x, event.motion.y);
        messages->push_back(message_for(handle, WM_MOUSEMOVE, mouse_key_flags(event.motion.state),
                                        client_point(event.motion.x, event.motion.y), event.motion.timestamp));
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (HWND handle = handle_of(event.button.windowID)) {
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        UINT number = 0;
        if (event.button.button == SDL_BUTTON_LEFT) number = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        if (event.button.button == SDL_BUTTON_RIGHT) number = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        if (event.button.button == SDL_BUTTON_MIDDLE) number = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        // Buttons other than left, right and middle send nothing and leave last_cursor unchanged.
        if (number == 0) break;
        remember_cursor(event.button.windowID, event.button.x, event.button.y);
        messages->push_back(message_for(handle, number, mouse_key_flags(SDL_GetMouseState(nullptr, nullptr)),
                                        client_point(event.button.x, event.button.y), event.button.timestamp));
      }
      break;
    case SDL_MOUSEWHEEL:
      if (HWND handle = handle_of(event.wheel.windowID)) {
        // One notch is WHEEL_DELTA, 120, with the sign giving the direction: y = -2 gives -240,
        // which travels as 0xFF10 in the high word of wParam.
        const auto delta = static_cast<SHORT>(event.wheel.y * WHEEL_DELTA);
        const WPARAM keys = mouse_key_flags(SDL_GetMouseState(nullptr, nullptr));
        // The wheel's position is in screen coordinates, unlike the other mouse messages.
        messages->push_back(message_for(handle, WM_MOUSEWHEEL,
                                        MAKEWPARAM(static_cast<WORD>(keys), static_cast<WORD>(delta)),
                                        client_point(last_cursor.x, last_cursor.y), event.wheel.timestamp));
      }
      break;
    default:
      break;
  }
}

}  // namespace window::sdl
