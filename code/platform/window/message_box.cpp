// Modal message boxes with one OK button. Every box is recorded before it is shown, so
// tests and the companion tool can see what the program reported; without a display the
// box is one line on standard error (unless a caller that counts boxes turned that off)
// and the program goes on at once.
//
// SDL draws a box in a forked child that holds the program's X connection open. Such a
// child must end with the program: it asks for SIGKILL when its parent dies, and drops
// the program's SIGINT/SIGTERM handlers, which would only set a flag nobody reads.
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <new>

#include "platform/window/layer.h"

namespace window {
namespace {

std::vector<ShownMessageBox>& boxes() {
  static std::vector<ShownMessageBox> shown;
  return shown;
}

bool echo_boxes = true;

// Written before a box is shown and read in the forked child, where only
// async-signal-safe calls may run.
volatile std::sig_atomic_t showing_box = 0;
volatile pid_t box_owner = 0;

void in_forked_child() {
  if (!showing_box) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the request was made.
  if (getppid() != box_owner) _exit(1);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
}

void tie_box_children_to_this_process() {
  static const bool registered = pthread_atfork(nullptr, nullptr, in_forked_child) == 0;
  (void)registered;
  box_owner = getpid();
}

}  // namespace

const std::vector<ShownMessageBox>& shown_message_boxes() { return boxes(); }

void set_message_box_echo(bool echo) { echo_boxes = echo; }

}  // namespace window

int WINAPI MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
  (void)hWnd;
  (void)uType;
  // The platform shows a null text as empty and a null caption as "Error".
  const char* text = lpText != nullptr ? lpText : "";
  const char* caption = lpCaption != nullptr ? lpCaption : "Error";
  // The box may stay up a long time: the frame drawn before it goes on screen first.
  window::settle_lent_frames(true);
  bool shown = false;
  try {
    window::boxes().push_back(window::ShownMessageBox{text, caption});
    window::tie_box_children_to_this_process();
    window::showing_box = 1;
    shown = window::active_backend().show_message_box(text, caption);
  } catch (const std::bad_alloc&) {
    // The platform's failure: 0, and the box's words on stderr instead.
    window::showing_box = 0;
    std::fprintf(stderr, "%s: %s (no box shown: out of memory)\n", caption, text);
    std::fflush(stderr);
    return 0;
  }
  window::showing_box = 0;
  if (!shown && window::echo_boxes) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
  }
  return IDOK;
}
