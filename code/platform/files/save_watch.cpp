// The process's one inotify descriptor, its watches (one per directory, found by the
// directory's device and inode so that a changed working directory gets its own) and, for
// each name a caller has asked about, what its writers last did. Events carry no time, so
// each is stamped when it is read; every query reads the queue first.
#include "platform/files/save_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <unordered_map>

namespace files {
namespace {

// What a save, a rename over the file, its removal or the directory's own end can do.
constexpr std::uint32_t kWatchedEvents = IN_OPEN | IN_CLOSE_NOWRITE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                         IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR;
// The longest a waiter sleeps without looking: another thread may have read the event
// that would have woken it.
constexpr std::chrono::milliseconds kLongestSleep{2};

struct Name {
  std::uint64_t file = 0;
  std::uint64_t events = 0;
  bool writing = false;
  bool closed = false;
  int opens = 0;
  SaveClock::time_point last_event{};  // the epoch: settled
  SaveClock::time_point open_since{};
};

struct Directory {
  std::string path;  // as first named: for reading a created entry's kind
  std::uint64_t device = 0, inode = 0;
  int watch = -1;
  std::unordered_map<std::string, Name> names;
};

// A created entry that is another name for an existing file, or not a file, has no writer
// that will close it.
bool created_by_a_writer(const Directory& directory, const char* name) {
  struct stat s {};
  const std::string path = (std::filesystem::path(directory.path) / name).string();
  if (::lstat(path.c_str(), &s) != 0) return true;
  return S_ISREG(s.st_mode) && s.st_nlink == 1;
}

// A name first asked about may be mid-save, and no event has said so. Its time stamps are
// all there is: a file written within the still time counts as written then, one left
// alone longer is settled (a writer in flight that has paused that long cannot be told
// from one that is done).
SaveClock::time_point first_seen_change(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return {};
  struct timespec wall {};
  clock_gettime(CLOCK_REALTIME, &wall);
  const auto since_epoch = [](const struct timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto latest = std::max(since_epoch(s.st_mtim), since_epoch(s.st_ctim));
  const auto age = since_epoch(wall) - latest;
  const SaveClock::time_point now = SaveClock::now();
  if (age < std::chrono::nanoseconds::zero()) return now;  // a clock set back: no age to trust
  if (age >= kSaveStillTime) return {};
  return now - std::chrono::duration_cast<SaveClock::duration>(age);
}

void note(Name& name, SaveClock::time_point now) {
  ++name.events;
  name.last_event = now;
}

// Lost events, or a directory gone: nothing is known of the file's writers.
void forget_writers(Name& name, SaveClock::time_point now) {
  note(name, now);
  name.writing = false;
  name.closed = false;
  name.opens = 0;
}

class Watcher {
 public:
  SaveState state(const std::string& path) {
    std::lock_guard lock(mutex_);
    SaveState state;
    if (!open()) {
      state.problem = problem_;
      return state;
    }
    read_events();
    const std::filesystem::path as_path(path);
    const std::string folder = as_path.has_parent_path() ? as_path.parent_path().string() : ".";
    struct stat s {};
    state.watched = true;
    // No directory: nothing there can be written, and the file's read says it is missing.
    if (::stat(folder.c_str(), &s) != 0) return state;
    Directory* directory = find(std::uint64_t(s.st_dev), std::uint64_t(s.st_ino));
    if (!directory) {
      const int watch = inotify_add_watch(fd_, folder.c_str(), kWatchedEvents);
      if (watch < 0) {
        state.watched = false;
        state.problem = "cannot watch " + folder + " (inotify: " + std::strerror(errno) + ")";
        return state;
      }
      directory = &directories_.emplace_back();
      directory->path = folder, directory->device = std::uint64_t(s.st_dev);
      directory->inode = std::uint64_t(s.st_ino), directory->watch = watch;
    }
    auto [at, made] = directory->names.try_emplace(as_path.filename().string());
    if (made) {
      at->second.file = next_file_++;
      at->second.last_event = first_seen_change(path);
    }
    state.file = at->second.file;
    state.events = at->second.events;
    state.writing = at->second.writing;
    state.closed = at->second.closed;
    state.opens = at->second.opens;
    state.last_event = at->second.last_event;
    state.open_since = at->second.open_since;
    return state;
  }

  int descriptor() {
    std::lock_guard lock(mutex_);
    return open() ? fd_ : -1;
  }

 private:
  bool open() {
    if (fd_ >= 0) return true;
    if (!problem_.empty()) return false;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) problem_ = std::string("inotify is unavailable: ") + std::strerror(errno);
    return fd_ >= 0;
  }

  Directory* find(std::uint64_t device, std::uint64_t inode) {
    for (Directory& d : directories_)
      if (d.device == device && d.inode == inode) return &d;
    return nullptr;
  }

  void read_events() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;  // EAGAIN: the queue is empty
      const SaveClock::time_point now = SaveClock::now();
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        take(*event, now);
      }
    }
  }

  void take(const inotify_event& event, SaveClock::time_point now) {
    // Events were lost: nothing is known of any writer, so every file must be read afresh
    // once it has been seen still.
    if (event.mask & IN_Q_OVERFLOW) {
      for (Directory& d : directories_)
        for (auto& [_, name] : d.names) forget_writers(name, now);
      return;
    }
    auto directory = std::find_if(directories_.begin(), directories_.end(),
                                  [&](const Directory& d) { return d.watch == event.wd; });
    if (directory == directories_.end()) return;
    // The directory was moved, removed or unmounted: its files are no longer what they were.
    // A removed one is forgotten at once, as a new directory may get its inode number.
    if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
      for (auto& [_, name] : directory->names) forget_writers(name, now);
      if (event.mask & (IN_DELETE_SELF | IN_IGNORED)) directories_.erase(directory);
      return;
    }
    if (event.len == 0) return;
    const auto found = directory->names.find(event.name);
    if (found == directory->names.end()) return;
    Name& name = found->second;
    // Opens and closes of readers, this process's own among them, are no change. The kernel
    // folds an event into an equal one just queued, so two opens or two closes in a row can
    // count as one: a writer's close starts the count afresh.
    if (event.mask & IN_OPEN) {
      if (name.opens++ == 0) name.open_since = now;
    }
    if (event.mask & IN_CLOSE_NOWRITE) name.opens = std::max(0, name.opens - 1);
    if (event.mask & IN_CLOSE_WRITE) name.opens = 0;
    if (!(event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB)))
      return;
    note(name, now);
    name.closed = event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO);
    if (event.mask & IN_MODIFY) name.writing = true;
    if (event.mask & IN_CLOSE_WRITE) name.writing = false;
    // Another file under the name, or none: who had the old one open no longer matters.
    if (event.mask & (IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE)) name.writing = false, name.opens = 0;
    if (event.mask & IN_CREATE) name.writing = !(event.mask & IN_ISDIR) && created_by_a_writer(*directory, event.name);
  }

  std::mutex mutex_;
  int fd_ = -1;
  std::string problem_;
  std::list<Directory> directories_;  // stable addresses
  std::uint64_t next_file_ = 1;
};

// Made on first use and never destroyed: its descriptor lives as long as the process, and
// threads may still ask during the process's exit.
Watcher& the_watcher() {
  static Watcher* watcher = new Watcher;
  return *watcher;
}

}  // namespace

SaveState save_state(const std::string& path) { return the_watcher().state(path); }

void wait_for_save_event(SaveClock::time_point until) {
  const int fd = the_watcher().descriptor();
  const SaveClock::duration left = until - SaveClock::now();
  if (left <= SaveClock::duration::zero()) return;
  const auto sleep = std::min<SaveClock::duration>(left, kLongestSleep);
  if (fd < 0) {
    ::usleep(useconds_t(std::chrono::duration_cast<std::chrono::microseconds>(sleep).count()));
    return;
  }
  struct pollfd wait {fd, POLLIN, 0};
  const struct timespec timeout {0, long(std::chrono::duration_cast<std::chrono::nanoseconds>(sleep).count())};
  ::ppoll(&wait, 1, &timeout, nullptr);
}

}  // namespace files
