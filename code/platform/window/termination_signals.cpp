// SIGINT and SIGTERM ask the windows to close, as a close button would, so the program
// shuts down through its own loop. The handler only sets a flag that PeekMessageA
// collects. A second signal of a kind before the first was collected (the loop is stuck,
// or a modal box is open) gets the default action, so the process can always be stopped.
#include <csignal>

#include "platform/window/layer.h"

namespace window {
namespace {

volatile std::sig_atomic_t interrupt_pending = 0;
volatile std::sig_atomic_t terminate_pending = 0;
int last_taken_signal = 0;
bool watching = false;
struct sigaction previous_interrupt {};
struct sigaction previous_terminate {};

void on_termination_signal(int signal_number) {
  volatile std::sig_atomic_t& pending = signal_number == SIGINT ? interrupt_pending : terminate_pending;
  if (pending) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);
    return;
  }
  pending = 1;
}

void install(int signal_number, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  sigemptyset(&action.sa_mask);
  // Restarted system calls: a signal must not make SDL's or the device's waits fail.
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, previous);
}

}  // namespace

void watch_termination_signals() {
  if (watching) return;
  interrupt_pending = 0;
  terminate_pending = 0;
  install(SIGINT, &previous_interrupt);
  install(SIGTERM, &previous_terminate);
  watching = true;
}

void stop_watching_termination_signals() {
  if (!watching) return;
  sigaction(SIGINT, &previous_interrupt, nullptr);
  sigaction(SIGTERM, &previous_terminate, nullptr);
  watching = false;
  // A request that arrived with no window left to close still ends the process.
  const bool interrupted = interrupt_pending != 0;
  const bool terminated = terminate_pending != 0;
  interrupt_pending = 0;
  terminate_pending = 0;
  if (terminated) raise(SIGTERM);
  if (interrupted) raise(SIGINT);
}

bool take_termination_request() {
  if (!interrupt_pending && !terminate_pending) return false;
  last_taken_signal = terminate_pending ? SIGTERM : SIGINT;
  interrupt_pending = 0;
  terminate_pending = 0;
  return true;
}

int taken_termination_signal() { return last_taken_signal; }

}  // namespace window
