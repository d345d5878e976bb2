// The keyboard for SDL's X11 message box. The box is drawn by a forked child on its own X
// connection and never asks for the keyboard focus; without a window manager nobody gives
// it, and the keys go to the window that had the focus (SDL takes it for each window it
// shows on a bare server). A watcher on a connection of its own, started before the box,
// sees the box mapped, known by its caption, and then:
// - on a server without a window manager, gives it the focus, and hands the focus back to
//   the window that had it once the box is gone;
// - makes space answer it, as an OK button with the focus does (SDL's box knows only
//   Return and Escape), by asking it to close as a window manager's close button would.
// XCB, not Xlib: its errors (a window gone between two requests) come back as events to
// ignore, where Xlib's would go to a process-wide handler that SDL shares.
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/layer.h"

namespace window {

struct BoxKeyboard {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  std::string caption;
  bool give_focus = false;  // no window manager: the focus is ours to give
  xcb_window_t previous_focus = 0;
  std::vector<xcb_keycode_t> space_keys;
  xcb_atom_t net_wm_name = 0, utf8_string = 0, wm_protocols = 0, wm_delete_window = 0;
  int stop_event = -1;
  std::thread watcher;
  // Written by the watcher, read after it is joined.
  xcb_window_t box = 0;
  bool focused = false;
};

namespace {

constexpr xcb_keysym_t kSpaceKeysym = 0x20;

// SDL forks the box's child while the watcher runs. A child forked while the watcher is
// inside the allocator (an XCB reply is allocated) would wait for ever on a lock that no
// thread of it holds, where the allocator is not made safe across fork (the sanitizers'
// is not). So the watcher talks to the server only while holding this, and fork waits
// for it: at the fork the watcher is waiting in poll() or for the lock, holding nothing.
std::mutex talking;
void before_fork() { talking.lock(); }
void after_fork() { talking.unlock(); }

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t value = reply ? reply->atom : 0;
  std::free(reply);
  return value;
}

// The property's bytes, empty when it is missing or the window is gone.
std::string property_text(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr);
  std::string text;
  if (reply && reply->format == 8)
    text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return text;
}

xcb_window_t window_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_WINDOW, 0, 1), nullptr);
  xcb_window_t value = 0;
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
    std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
  std::free(reply);
  return value;
}

// A window manager that follows the desktop conventions names its check window on the
// root and on that window itself; a stale root property left by a dead one does not count.
bool window_manager_running(xcb_connection_t* c, xcb_window_t root) {
  const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
  const xcb_window_t named = window_property(c, root, check);
  return named != 0 && window_property(c, named, check) == named;
}

std::vector<xcb_keycode_t> keys_for(xcb_connection_t* c, xcb_keysym_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  std::vector<xcb_keycode_t> keys;
  if (reply) {
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    for (int k = 0; k < count && reply->keysyms_per_keycode > 0; ++k)
      if (syms[k * reply->keysyms_per_keycode] == keysym) keys.push_back(static_cast<xcb_keycode_t>(setup->min_keycode + k));
  }
  std::free(reply);
  return keys;
}

bool is_space(const BoxKeyboard& k, xcb_keycode_t key) {
  for (xcb_keycode_t s : k.space_keys)
    if (s == key) return true;
  return false;
}

void watch_window(BoxKeyboard& k, xcb_window_t window) {
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
  xcb_change_window_attributes(k.connection, window, XCB_CW_EVENT_MASK, &mask);
}

bool mapped(xcb_connection_t* c, xcb_window_t window) {
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return viewable;
}

// A window of another client was mapped: if it is the box, it gets the focus.
void on_mapped(BoxKeyboard& k, xcb_window_t window) {
  if (k.box != 0) return;
  std::string name = property_text(k.connection, window, k.net_wm_name, k.utf8_string);
  if (name.empty()) name = property_text(k.connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
  if (name != k.caption) return;
  k.box = window;
  if (!k.give_focus) return;
  xcb_set_input_focus(k.connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  xcb_flush(k.connection);
  k.focused = true;
}

void ask_box_to_close(BoxKeyboard& k) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = k.box;
  message.type = k.wm_protocols;
  message.data.data32[0] = k.wm_delete_window;
  message.data.data32[1] = XCB_CURRENT_TIME;
  // An empty mask sends it to the box's own client.
  xcb_send_event(k.connection, 0, k.box, 0, reinterpret_cast<const char*>(&message));
  xcb_flush(k.connection);
}

void watch(BoxKeyboard& k, std::promise<void>* started) {
  {
    // Past the thread's own start-up, which allocates outside the lock.
    std::lock_guard<std::mutex> hold(talking);
    started->set_value();
  }
  bool space_down = false;
  pollfd waits[2] = {{xcb_get_file_descriptor(k.connection), POLLIN, 0}, {k.stop_event, POLLIN, 0}};
  for (;;) {
    std::unique_lock<std::mutex> hold(talking);
    while (xcb_generic_event_t* event = xcb_poll_for_event(k.connection)) {
      std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
      switch (event->response_type & 0x7F) {
        case XCB_CREATE_NOTIFY: {
          const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
          if (created->parent != k.root || k.box != 0) break;
          // Watched from here on, so its map is seen even once a window manager reparents it.
          watch_window(k, created->window);
          if (mapped(k.connection, created->window)) on_mapped(k, created->window);
          break;
        }
        case XCB_MAP_NOTIFY:
          on_mapped(k, reinterpret_cast<const xcb_map_notify_event_t*>(event)->window);
          break;
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
          const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
          if (k.box == 0 || key->event != k.box || !is_space(k, key->detail)) break;
          // A press and its release, as the box itself takes Return.
          if ((event->response_type & 0x7F) == XCB_KEY_PRESS) space_down = true;
          else if (space_down) ask_box_to_close(k);
          break;
        }
        default: break;  // errors for windows already gone, and the rest
      }
    }
    if (xcb_connection_has_error(k.connection)) return;
    hold.unlock();
    if (poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) return;
  }
}

bool is_window(xcb_window_t w, xcb_window_t root) { return w != XCB_NONE && w != XCB_INPUT_FOCUS_POINTER_ROOT && w != root; }

}  // namespace

BoxKeyboard* start_box_keyboard(const char* caption) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == 0) return nullptr;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  auto* k = new BoxKeyboard;
  k->connection = c;
  k->root = screens.data->root;
  k->caption = caption;
  k->give_focus = !window_manager_running(c, k->root);
  k->space_keys = keys_for(c, kSpaceKeysym);
  k->net_wm_name = atom(c, "_NET_WM_NAME");
  k->utf8_string = atom(c, "UTF8_STRING");
  k->wm_protocols = atom(c, "WM_PROTOCOLS");
  k->wm_delete_window = atom(c, "WM_DELETE_WINDOW");
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, k->root, XCB_CW_EVENT_MASK, &mask);
  // A round trip: the root is watched before the box can be made.
  xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
  k->previous_focus = focus ? focus->focus : 0;
  std::free(focus);
  k->stop_event = eventfd(0, EFD_CLOEXEC);
  if (k->stop_event < 0) {
    xcb_disconnect(c);
    delete k;
    return nullptr;
  }
  static const bool fork_waits = pthread_atfork(before_fork, after_fork, after_fork) == 0;
  (void)fork_waits;
  // With no thread to be had (memory or a limit on threads ran out) the box goes without.
  try {
    std::promise<void> started;
    std::future<void> running = started.get_future();
    k->watcher = std::thread(watch, std::ref(*k), &started);
    running.wait();
  } catch (const std::exception&) {
    close(k->stop_event);
    xcb_disconnect(c);
    delete k;
    return nullptr;
  }
  return k;
}

void stop_box_keyboard(BoxKeyboard* k) {
  if (k == nullptr) return;
  const uint64_t one = 1;
  // An eventfd write of 1 fails only on overflow, which one write cannot reach.
  [[maybe_unused]] const ssize_t written = write(k->stop_event, &one, sizeof one);
  k->watcher.join();
  if (k->focused && is_window(k->previous_focus, k->root)) {
    // Gone with the box, the focus fell back to the pointer; it returns to the window that
    // had it, unless something else has taken it meanwhile.
    xcb_get_input_focus_reply_t* now =
        xcb_get_input_focus_reply(k->connection, xcb_get_input_focus(k->connection), nullptr);
    const xcb_window_t current = now ? now->focus : 0;
    std::free(now);
    if (!is_window(current, k->root) || current == k->box) {
      xcb_set_input_focus(k->connection, XCB_INPUT_FOCUS_PARENT, k->previous_focus, XCB_CURRENT_TIME);
      std::free(xcb_get_input_focus_reply(k->connection, xcb_get_input_focus(k->connection), nullptr));
    }
  }
  close(k->stop_event);
  xcb_disconnect(k->connection);
  delete k;
}

}  // namespace window
