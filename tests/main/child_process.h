// What the end-to-end tests start: programs with a chosen environment, a private X
// server, and the X tools that look at it. Everything started is ended by its own process
// id when its owner goes, its direct children first (a message box runs in a forked
// child of the program that shows it).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// This process's environment with some variables set (a value) or removed (nullopt).
std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes);

// The direct children of a process (from /proc).
std::vector<pid_t> children_of(pid_t parent);
// False once the process has ended, a zombie no one has reaped included.
bool process_running(pid_t pid);
// True while a signal sent to the process has not yet been taken by one of its threads.
// Two of a kind sent before the first is taken arrive as one.
bool signal_waiting(pid_t pid, int signal_number);

class ChildProcess {
 public:
  // stdout goes nowhere; stderr is kept for stderr_text().
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True with the wait status once the process has ended; false if it still runs after
  // `seconds` (a bound against hanging, not a measurement).
  bool wait_for_exit(double seconds, int* status);
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string stderr_path_;
};

// Runs a short command to its end and returns its standard output; *status is its exit
// status, or -1 when it could not be run or did not end in time.
std::string command_output(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           int* status);

// An X server of our own on a free display, for as long as the object lives.
class PrivateXServer {
 public:
  PrivateXServer();
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  bool running() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  // The environment for a client of this server: DISPLAY set, no other display to pick.
  std::vector<std::string> client_environment() const;
  // Waits until a client is served (xdpyinfo succeeds): after start-up, and before a test
  // starts the next program once a killed one's connections are still being torn down.
  bool wait_until_serving(double seconds) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Polls `check` every 20 ms until it returns true or `seconds` pass.
bool eventually(double seconds, const auto& check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
