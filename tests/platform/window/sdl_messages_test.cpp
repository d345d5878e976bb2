// SDL events as the messages a window procedure receives.
#include "platform/window/sdl_messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// No window stands behind this value; lookup hands it to the translation and the tests only
// compare it.
const HWND kWindow = reinterpret_cast<HWND>(0x10010);
constexpr Uint32 kWindowId = 7;

// Resolves an SDL window id for translate_event. The null for other ids is what marks an event as
// belonging to a foreign window.
HWND lookup(Uint32 id) { return id == kWindowId ? kWindow : nullptr; }

// Starts with an empty list on each call, so the size of the result is the number of messages this
// one event produced, possibly none.
std::vector<MSG> translate(const SDL_Event& event) {
  std::vector<MSG> messages;
  window::sdl::translate_event(event, lookup, &messages);
  return messages;
}

// SDL_Event is a union whose members all begin with the type, so setting key.type also sets the
// type that the translation looks at.
SDL_Event key_event(Uint32 type, SDL_Keycode key, SDL_Scancode scancode, Uint16 mod, Uint8 repeat) {
  SDL_Event event{};
  event.key.type = type;
  event.key.windowID = kWindowId;
  event.key.keysym.sym = key;
  event.key.keysym.scancode = scancode;
  event.key.keysym.mod = mod;
  event.key.repeat = repeat;
  return event;
}

TEST(SdlMessages, KeysCarryVirtualKeysAndTheDocumentedLParamBits) {
  struct Case {
    const char* name;
    SDL_Event event;
    UINT message;
    WPARAM key;
    DWORD lparam;
  };
  // In lParam the low word is the repeat count, bits 16 to 23 the scan code, bit 24 the extended
  // flag, bit 29 the context code, bit 30 the previous state and bit 31 the transition. 0x014B0001
  // is thus scan code 0x4B, extended; 0xC0010001 is scan code 1 with bits 30 and 31 set. F10
  // becomes a system key without bit 29, because Alt is not down.
  const Case cases[] = {
      {"first press, scan code 0x1E", key_event(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, 0, 0), WM_KEYDOWN, 'A', 0x001E0001},
      {"auto-repeat sets the previous state", key_event(SDL_KEYDOWN, SDLK_a, SDL_SCANCODE_A, 0, 1), WM_KEYDOWN, 'A', 0x401E0001},
      {"release sets previous state and transition", key_event(SDL_KEYUP, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, 0), WM_KEYUP, VK_ESCAPE,
       0xC0010001},
      {"arrows are extended keys", key_event(SDL_KEYDOWN, SDLK_LEFT, SDL_SCANCODE_LEFT, 0, 0), WM_KEYDOWN, VK_LEFT, 0x014B0001},
      {"alt makes a system key with the context bit", key_event(SDL_KEYDOWN, SDLK_F4, SDL_SCANCODE_F4, KMOD_LALT, 0), WM_SYSKEYDOWN,
       VK_F4, 0x203E0001},
      {"F10 alone is a system key", key_event(SDL_KEYDOWN, SDLK_F10, SDL_SCANCODE_F10, 0, 0), WM_SYSKEYDOWN, VK_F10, 0x00440001},
      {"digits are their characters", key_event(SDL_KEYDOWN, SDLK_7, SDL_SCANCODE_7, 0, 0), WM_KEYDOWN, '7', 0x00080001},
      {"the keypad's enter is extended", key_event(SDL_KEYDOWN, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0, 0), WM_KEYDOWN, VK_RETURN,
       0x011C0001},
  };
  for (const Case& c : cases) {
    const std::vector<MSG> messages = translate(c.event);
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].hwnd, kWindow) << c.name;
    EXPECT_EQ(messages[0].message, c.message) << c.name;
    EXPECT_EQ(messages[0].wParam, c.key) << c.name;
    // LPARAM is signed and may be wider than 32 bits, so the cast compares the low 32 bits
    // whatever the sign extension of a set bit 31 did.
    EXPECT_EQ(static_cast<DWORD>(messages[0].lParam), c.lparam) << c.name;
  }
  EXPECT_TRUE(translate(key_event(SDL_KEYDOWN, SDLK_APPLICATION, SDL_SCANCODE_APPLICATION, 0, 0)).empty()) << "a key with no code";
}

TEST(SdlMessages, TextBecomesOneCharacterEachOutsideLatin1AsQuestionMark) {
  SDL_Event event{};
  event.text.type = SDL_TEXTINPUT;
  event.text.windowID = kWindowId;
  SDL_strlcpy(event.text.text, "a\xC3\xA9\xE2\x82\xAC", sizeof(event.text.text));  // a, e-acute, euro sign
  std::vector<WPARAM> characters;
  for (const MSG& message : translate(event)) {
    EXPECT_EQ(message.message, WM_CHAR);
    characters.push_back(message.wParam);
  }
  // Six bytes of UTF-8 become three messages: C3 A9 decodes to 0xE9, which fits in one byte, while
  // E2 82 AC decodes to 0x20AC, which does not and turns into '?'.
  EXPECT_EQ(characters, (std::vector<WPARAM>{'a', 0xE9, '?'}));

  SDL_strlcpy(event.text.text, "\xC3", sizeof(event.text.text));  // cut short
  // A lead byte without its continuation still counts as one character, neither dropped nor passed
  // on as 0xC3.
  ASSERT_EQ(translate(event).size(), 1u);
  EXPECT_EQ(translate(event)[0].wParam, WPARAM{'?'});
}

TEST(SdlMessages, MouseMessagesPackSignedClientCoordinatesAndButtons) {
  SDL_Event motion{};
  motion.motion.type = SDL_MOUSEMOTION;
  motion.motion.windowID = kWindowId;
  motion.motion.x = -5;
  motion.motion.y = 300;
  motion.motion.state = SDL_BUTTON_LMASK | SDL_BUTTON_RMASK;
  const std::vector<MSG> moved = translate(motion);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].message, WM_MOUSEMOVE);
  // -5 is stored in the low word as 0xFFFB. GET_X_LPARAM extends the sign again, where LOWORD
  // would give 65531.
  EXPECT_EQ(GET_X_LPARAM(moved[0].lParam), -5);
  EXPECT_EQ(GET_Y_LPARAM(moved[0].lParam), 300);
  // The mask ignores other flags that wParam may carry and checks just the two buttons.
  EXPECT_EQ(moved[0].wParam & (MK_LBUTTON | MK_RBUTTON), MK_LBUTTON | MK_RBUTTON);

  struct Case {
    Uint32 type;
    Uint8 button;
    UINT message;
  };
  // The rows cover the three buttons and both directions, though not each combination.
  for (const Case& c : {Case{SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, WM_LBUTTONDOWN},
                        Case{SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, WM_RBUTTONUP},
                        Case{SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, WM_MBUTTONDOWN}}) {
    SDL_Event event{};
    event.button.type = c.type;
    event.button.windowID = kWindowId;
    event.button.button = c.button;
    event.button.x = 10;
    event.button.y = 20;
    const std::vector<MSG> messages = translate(event);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, c.message);
    EXPECT_EQ(messages[0].lParam, MAKELPARAM(10, 20));
  }
}

TEST(SdlMessages, WindowEventsBecomeCloseAndSizeAndForeignWindowsAreIgnored) {
  SDL_Event close{};
  close.window.type = SDL_WINDOWEVENT;
  close.window.windowID = kWindowId;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  const std::vector<MSG> closed = translate(close);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].message, WM_CLOSE);
  EXPECT_EQ(closed[0].hwnd, kWindow);

  // The copy keeps the event type and window id, so only the window event and its data differ from
  // the close request.
  SDL_Event resized = close;
  resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  resized.window.data1 = 800;
  resized.window.data2 = 600;
  const std::vector<MSG> sized = translate(resized);
  ASSERT_EQ(sized.size(), 1u);
  EXPECT_EQ(sized[0].message, WM_SIZE);
  EXPECT_EQ(sized[0].wParam, SIZE_RESTORED);
  // The width travels in the low word and the height in the high word: 800 by 600 is 0x02580320.
  EXPECT_EQ(LOWORD(sized[0].lParam), 800);
  EXPECT_EQ(HIWORD(sized[0].lParam), 600);

  SDL_Event minimised = close;
  minimised.window.event = SDL_WINDOWEVENT_MINIMIZED;
  ASSERT_EQ(translate(minimised).size(), 1u);
  EXPECT_EQ(translate(minimised)[0].wParam, SIZE_MINIMIZED);

  SDL_Event foreign = close;
  // lookup returns null for id 8, so an event that would otherwise be a close request yields
  // nothing.
  foreign.window.windowID = kWindowId + 1;
  EXPECT_TRUE(translate(foreign).empty());
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // SDL follows the close of the last window with SDL_QUIT, so translating both would ask for the
  // same close twice.
  EXPECT_TRUE(translate(quit).empty()) << "the per-window close request is the one that counts";
}

}  // namespace
