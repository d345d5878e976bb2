// The SDL backend's translation of SDL events into the platform's messages, kept apart
// from window management so each can be read alone. Only the SDL backend includes this.
#pragma once

#include <SDL.h>

#include <vector>

#include "platform/window/win32.h"

namespace window::sdl {

// The window an SDL window id belongs to; null for one this layer did not make.
using HandleLookup = HWND (*)(Uint32 window_id);

// Appends the messages one event stands for: none, one, or one per typed character.
void translate_event(const SDL_Event& event, HandleLookup handle_of, std::vector<MSG>* messages);

// The platform's virtual-key code for an SDL key, 0 for one it has no code for.
WPARAM virtual_key(SDL_Keycode key);

}  // namespace window::sdl
