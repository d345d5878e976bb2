#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const std::vector<char*>& argv, const std::vector<char*>& envp, int stdout_fd,
                             int stderr_fd) {
  dup2(stdout_fd, STDOUT_FILENO);
  dup2(stderr_fd, STDERR_FILENO);
  execvpe(argv[0], argv.data(), envp.data());
  _exit(127);
}

bool wait_with_bound(pid_t pid, double seconds, int* status) {
  return eventually(seconds, [&] { return waitpid(pid, status, WNOHANG) == pid; });
}

void end_process(pid_t pid) {
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

// A process's state letter from /proc/<pid>/stat, and its parent; false when it is gone.
static bool process_state(pid_t pid, char* state, pid_t* parent) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces; the fields after it do not.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string letter;
  fields >> letter >> *parent;
  *state = letter.empty() ? '?' : letter[0];
  return true;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    char state = 0;
    pid_t ppid = 0;
    if (pid > 0 && process_state(pid, &state, &ppid) && ppid == parent) children.push_back(pid);
  }
  closedir(proc);
  return children;
}

bool process_running(pid_t pid) {
  char state = 0;
  pid_t parent = 0;
  return process_state(pid, &state, &parent) && state != 'Z' && state != 'X';
}

bool signal_waiting(pid_t pid, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The mask of signals sent to the whole process and not yet taken, in hex.
    if (line.rfind("ShdPnd:", 0) != 0) continue;
    const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
    return (mask >> (signal_number - 1)) & 1;
  }
  return false;
}

std::vector<std::string> environment_with(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (changes.count(name) == 0) environment.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) environment.push_back(name + "=" + *value);
  }
  return environment;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  char path[] = "/tmp/glimmer_stderr_XXXXXX";
  const int stderr_fd = mkstemp(path);
  if (stderr_fd < 0) return;
  stderr_path_ = path;
  const int null_fd = open("/dev/null", O_WRONLY);
  const std::vector<char*> args = c_strings(argv);
  const std::vector<char*> envp = c_strings(environment);
  pid_ = fork();
  if (pid_ == 0) exec_child(args, envp, null_fd, stderr_fd);
  close(stderr_fd);
  close(null_fd);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    for (pid_t child : children_of(pid_)) kill(child, SIGKILL);
    end_process(pid_);
  }
  if (!stderr_path_.empty()) unlink(stderr_path_.c_str());
}

bool ChildProcess::wait_for_exit(double seconds, int* status) {
  if (pid_ <= 0) return false;
  if (!wait_with_bound(pid_, seconds, status)) return false;
  reaped_ = true;
  return true;
}

std::string ChildProcess::stderr_text() const {
  std::ifstream file(stderr_path_);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::string command_output(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                           int* status) {
  *status = -1;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "";
  const int null_fd = open("/dev/null", O_WRONLY);
  const std::vector<char*> args = c_strings(argv);
  const std::vector<char*> envp = c_strings(environment);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    exec_child(args, envp, pipe_fds[1], null_fd);
  }
  close(pipe_fds[1]);
  close(null_fd);
  std::string output;
  char buffer[4096];
  pollfd readable{pipe_fds[0], POLLIN, 0};
  // A tool that hangs is ended after 10 s rather than hanging the test.
  while (poll(&readable, 1, 10000) > 0) {
    const ssize_t count = read(pipe_fds[0], buffer, sizeof(buffer));
    if (count <= 0) break;
    output.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipe_fds[0]);
  int wait_status = 0;
  if (!wait_with_bound(pid, 10.0, &wait_status)) {
    end_process(pid);
    return output;
  }
  *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return output;
}

PrivateXServer::PrivateXServer() {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return;
  const int null_fd = open("/dev/null", O_WRONLY);
  // Xvfb writes the display number it found free to this descriptor once it accepts clients.
  const std::string fd_text = std::to_string(pipe_fds[1]);
  // -noreset: by default the server resets whenever its last client leaves, and a client
  // that connects during the reset is turned away. Every probe here (xdpyinfo, the window
  // finder) is such a last client, and SDL itself opens and closes a display before it
  // opens the one it keeps, so without it a program could find "no display".
  const std::vector<std::string> argv = {"Xvfb",  "-displayfd", fd_text, "-noreset", "-screen",
                                         "0",     "1024x768x24", "-nolisten", "tcp"};
  const std::vector<char*> args = c_strings(argv);
  const std::vector<std::string> environment = environment_with({});
  const std::vector<char*> envp = c_strings(environment);
  pid_ = fork();
  if (pid_ == 0) {
    close(pipe_fds[0]);
    exec_child(args, envp, null_fd, null_fd);
  }
  close(pipe_fds[1]);
  close(null_fd);
  std::string number;
  pollfd readable{pipe_fds[0], POLLIN, 0};
  char c = 0;
  while (poll(&readable, 1, 20000) > 0 && read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipe_fds[0]);
  if (number.empty() || c != '\n') return;
  display_ = ":" + number;
  // The number is written as the server starts listening; a client that comes at once
  // can still be turned away on a loaded machine, so wait until one is served.
  wait_until_serving(20.0);
}

bool PrivateXServer::wait_until_serving(double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = -1;
    command_output({"xdpyinfo"}, client_environment(), &status);
    if (status == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

PrivateXServer::~PrivateXServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    if (!wait_with_bound(pid_, 10.0, &status)) end_process(pid_);
  }
}

std::vector<std::string> PrivateXServer::client_environment() const {
  return environment_with({{"DISPLAY", display_}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}});
}
