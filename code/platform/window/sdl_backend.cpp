// Real windows through SDL2's video subsystem. SDL starts with the first window and stops
// with the last. Only a display driver counts: with no server SDL quietly picks its own
// offscreen driver, and a program that asked for a window must fail instead. Frames go
// into the window surface with framebuffer acceleration off: one copy, no renderer,
// nothing that waits for the display.
#include <SDL.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/window/layer.h"
#include "platform/window/sdl_messages.h"

namespace window {
namespace {

struct SdlWindow {
  SDL_Window* window;
  HWND handle;
  int lent_width = 0, lent_height = 0;  // the surface's size when it was last lent
};

// Never destroyed, like the layer's window table: the windows outlive static destruction.
std::map<Uint32, SdlWindow*>& by_id() {
  static auto* windows = new std::map<Uint32, SdlWindow*>;
  return *windows;
}

bool display_driver(const char* driver) {
  if (driver == nullptr) return false;
  for (const char* name : {"x11", "wayland", "KMSDRM"}) {
    if (SDL_strcasecmp(driver, name) == 0) return true;
  }
  return false;
}

bool start_video() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // SIGINT and SIGTERM are the layer's, for every backend alike.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Unless the user names a driver, try only those that show a window, and Wayland only
  // where a compositor is announced: probing it elsewhere prints a line on stderr.
  if (SDL_getenv("SDL_VIDEODRIVER") == nullptr) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, SDL_getenv("WAYLAND_DISPLAY") != nullptr ? "x11,wayland,KMSDRM" : "x11,KMSDRM");
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return set_error(std::string("no display: ") + SDL_GetError());
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!display_driver(driver)) {
    const std::string name = driver != nullptr ? driver : "none";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return set_error("no display: SDL found only its \"" + name + "\" video driver");
  }
  return true;
}

HWND handle_of(Uint32 window_id) {
  auto it = by_id().find(window_id);
  return it == by_id().end() ? nullptr : it->second->handle;
}

void fill(void* native, std::uint32_t colour) {
  SDL_Window* window = static_cast<SdlWindow*>(native)->window;
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr) return;
  SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF));
  SDL_UpdateWindowSurface(window);
}

void* create_window(const NativeWindowSpec& spec) {
  if (!start_video()) return nullptr;
  Uint32 flags = spec.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  if (spec.resizable) flags |= SDL_WINDOW_RESIZABLE;
  const int x = spec.default_position ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : spec.x;
  const int y = spec.default_position ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : spec.y;
  SDL_Window* window = SDL_CreateWindow(spec.title, x, y, spec.client_width, spec.client_height, flags);
  if (window == nullptr) {
    set_error(std::string("SDL_CreateWindow: ") + SDL_GetError());
    if (by_id().empty()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  auto* native = new SdlWindow{window, spec.handle};
  by_id()[SDL_GetWindowID(window)] = native;
  return native;
}

void destroy_window(void* native) {
  auto* sdl_window = static_cast<SdlWindow*>(native);
  by_id().erase(SDL_GetWindowID(sdl_window->window));
  SDL_DestroyWindow(sdl_window->window);
  delete sdl_window;
  if (by_id().empty()) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void set_visible(void* native, bool visible) {
  SDL_Window* window = static_cast<SdlWindow*>(native)->window;
  if (visible) {
    SDL_ShowWindow(window);
  } else {
    SDL_HideWindow(window);
  }
}

void client_size(void* native, int* width, int* height) {
  SDL_GetWindowSize(static_cast<SdlWindow*>(native)->window, width, height);
}

// The window surface in either 32-bit layout whose low three bytes are 0xRRGGBB takes the
// picture directly; any other layout goes through SDL's converting blit.
bool same_layout(const SDL_Surface* surface) {
  return surface->format->format == SDL_PIXELFORMAT_RGB888 || surface->format->format == SDL_PIXELFORMAT_ARGB8888;
}

bool present(void* native, const std::uint32_t* pixels, int width, int height, std::ptrdiff_t pitch_bytes) {
  SDL_Window* window = static_cast<SdlWindow*>(native)->window;
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (surface == nullptr) return set_error(std::string("present: no window surface: ") + SDL_GetError());
  if (same_layout(surface)) {
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
      return set_error(std::string("present: ") + SDL_GetError());
    }
    stretch_pixels(pixels, width, height, pitch_bytes, static_cast<std::uint32_t*>(surface->pixels), surface->w,
                   surface->h, surface->pitch);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  } else {
    if (pitch_bytes > SDL_MAX_SINT32) return set_error("present: pitch too large");
    // The source is only read; SDL's surface type has no const form.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint32_t*>(pixels), width, height, 32,
                                                             static_cast<int>(pitch_bytes), SDL_PIXELFORMAT_RGB888);
    if (source == nullptr) return set_error(std::string("present: ") + SDL_GetError());
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    const int blitted = (width == surface->w && height == surface->h) ? SDL_BlitSurface(source, nullptr, surface, nullptr)
                                                                      : SDL_BlitScaled(source, nullptr, surface, nullptr);
    SDL_FreeSurface(source);
    if (blitted != 0) return set_error(std::string("present: ") + SDL_GetError());
  }
  if (SDL_UpdateWindowSurface(window) != 0) return set_error(std::string("present: ") + SDL_GetError());
  return true;
}

bool lend(void* native, int width, int height, ClientPixels* out) {
  SDL_Surface* surface = SDL_GetWindowSurface(static_cast<SdlWindow*>(native)->window);
  // A surface that must be locked may move its pixels between frames; those take present().
  if (surface == nullptr || !same_layout(surface) || SDL_MUSTLOCK(surface) || surface->w != width ||
      surface->h != height)
    return false;
  *out = ClientPixels{static_cast<std::uint32_t*>(surface->pixels), width, height, surface->pitch};
  static_cast<SdlWindow*>(native)->lent_width = width;
  static_cast<SdlWindow*>(native)->lent_height = height;
  return true;
}

bool show(void* native) {
  auto* sdl_window = static_cast<SdlWindow*>(native);
  // Resized while the frame was drawn: SDL has given up the surface it was drawn into, and
  // the next frame is stretched to the new size. This one is dropped, not an error.
  int width = 0, height = 0;
  SDL_GetWindowSize(sdl_window->window, &width, &height);
  if (width != sdl_window->lent_width || height != sdl_window->lent_height) return true;
  if (SDL_UpdateWindowSurface(sdl_window->window) != 0) return set_error(std::string("present: ") + SDL_GetError());
  return true;
}

const std::uint32_t* pixels(void*, int*, int*) { return nullptr; }

void pump(std::vector<MSG>* messages) {
  if (by_id().empty()) return;
  SDL_PumpEvents();
  SDL_Event events[64];
  for (;;) {
    const int count = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (count <= 0) break;
    for (int i = 0; i < count; ++i) {
      const SDL_Event& event = events[i];
      // An uncovered window shows its surface again: the brush or the last frame.
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
        // A frame still being drawn into the surface is finished first, never shown torn.
        if (WindowRecord* record = find_window(handle_of(event.window.windowID))) settle_lent_frame(record, true);
        if (SDL_Window* window = SDL_GetWindowFromID(event.window.windowID)) SDL_UpdateWindowSurface(window);
      }
      sdl::translate_event(event, handle_of, messages);
    }
  }
}

bool show_message_box(const char* text, const char* caption) {
  BoxKeyboard* keyboard = start_box_keyboard(caption);
  const bool shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, nullptr) == 0;
  stop_box_keyboard(keyboard);
  return shown;
}

}  // namespace

const BackendOps kSdlBackend{"sdl", create_window, destroy_window, set_visible, client_size, fill,
                             present, lend,        show,           pixels,
                             pump,    show_message_box};

}  // namespace window
