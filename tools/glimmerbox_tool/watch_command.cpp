// glimmerbox-tool watch [--dir DIR]: the folder's check once at the start and again after
// every settled save of either shader file, each under a line with the time and what was
// saved, until Ctrl-C or SIGTERM. A save counts once its writer is done with the file (see
// files/save_watch.h), so a save caught half-written is never checked.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "platform/files/save_watch.h"
#include "render/shader_program_set.h"

namespace tool {
namespace {

volatile std::sig_atomic_t stop_signal = 0;

void on_stop(int signal) { stop_signal = signal; }

// A signal ends the wait at once (no restart), and the command ends after the check under way.
void stop_on_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Local wall-clock time to the millisecond, as a person beside the editor reads it.
std::string time_of_day() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm local {};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min, local.tm_sec,
                now.tv_nsec / 1'000'000);
  return text;
}

struct Watched {
  const char* file;
  files::SaveState checked;  // the state last checked
};

}  // namespace

int watch_command(int argc, char** argv) {
  std::string dir = ".";
  for (int i = 0; i < argc; ++i) {
    std::string error;
    if (std::string(argv[i]) != "--dir") return usage_error("watch", unknown_option(argv[i]));
    if (!take_value(argc, argv, &i, "a directory", &dir, &error)) return usage_error("watch", error);
  }
  if (chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, "error: cannot enter '%s': %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  Watched shaders[] = {{render::kVertexShaderFile, {}}, {render::kPixelShaderFile, {}}};
  for (Watched& w : shaders) {
    w.checked = files::save_state(w.file);
    if (!w.checked.watched) {
      std::fprintf(stderr, "error: %s: %s\n", w.file, w.checked.problem.c_str());
      return 1;
    }
  }
  stop_on_signals();
  std::printf("%s watching %s (Ctrl-C stops)\n", time_of_day().c_str(), dir.c_str());
  check_folder();
  std::fflush(stdout);
  while (!stop_signal) {
    std::string saved;
    auto wake = files::SaveClock::now() + std::chrono::seconds(1);
    for (Watched& w : shaders) {
      const files::SaveState now = files::save_state(w.file);
      const bool news = now.file != w.checked.file || now.events != w.checked.events;
      if (news && now.settled()) {
        saved += saved.empty() ? w.file : std::string(" and ") + w.file;
        w.checked = now;
      } else if (news) {
        wake = std::min(wake, now.settles_at());
      }
    }
    if (!saved.empty()) {
      std::printf("\n%s %s saved\n", time_of_day().c_str(), saved.c_str());
      check_folder();
      std::fflush(stdout);
      continue;
    }
    files::wait_for_save_event(wake);
  }
  std::printf("%s stopped\n", time_of_day().c_str());
  return 0;
}

}  // namespace tool
