// Whether a file someone may be saving is settled, judged by what its writers did rather
// than by its time stamps: the directory holding it is watched (inotify), and a file is
// settled once nobody has it open, its last writer closed it (or a rename put a finished
// file in its place), and nothing has happened to it for the still time since. A writer
// that truncates and then writes, or writes in chunks with the file open, leaves it
// unsettled throughout: every writer opens the file before it changes a byte, and the
// kernel queues the open first.
//
// One watch per directory for the whole process, made on a file's first query and kept:
// the program asks every frame. Safe to call from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace files {

using SaveClock = std::chrono::steady_clock;

// A save's close and whatever its writer does next (vim sets the file's mode, a shell loop
// of `cp` opens it again) follow within a few milliseconds, even on a busy machine.
constexpr std::chrono::milliseconds kSaveStillTime{40};
// A file somebody keeps open (a writer that never closes it, or a reader such as a pager)
// or modified with no close to follow (a truncation by name) is taken as settled once
// nothing has happened to it for this long: far past any pause inside one save.
constexpr std::chrono::milliseconds kOpenFileStillTime{2000};

struct SaveState {
  bool watched = false;      // false: the directory cannot be watched (see `problem`)
  std::string problem;       // why not, when !watched
  std::uint64_t file = 0;    // one number per watched directory and name, never reused
  std::uint64_t events = 0;  // changes so far (opens and reads aside): equal counts, nothing changed
  bool writing = false;      // written since its last close
  bool closed = false;       // its last change was a writer's close or a rename onto it
  int opens = 0;             // opened and not yet closed, by anyone (this process's reads too)
  SaveClock::time_point last_event{};  // of the last change
  SaveClock::time_point open_since{};  // when `opens` last rose from 0

  SaveClock::time_point settles_at() const {
    if (opens > 0) return std::max(last_event, open_since) + kOpenFileStillTime;
    return last_event + (writing ? kOpenFileStillTime : kSaveStillTime);
  }
  bool settled(SaveClock::time_point now = SaveClock::now()) const { return watched && now >= settles_at(); }
  // Nothing happened to the file between `this` and `later`, two states of the same file.
  bool unchanged_in(const SaveState& later) const {
    return later.file == file && later.events == events && later.opens == opens;
  }
};

// The file's state now, every event the kernel has queued taken into account. `path` may be
// relative: its directory is the one it names at this moment (a process that changes its
// working directory gets the new directory's watch).
SaveState save_state(const std::string& path);

// Sleeps until something happens in a watched directory, or `until`; at most a few
// milliseconds at a time, so a caller asks save_state again after it returns.
void wait_for_save_event(SaveClock::time_point until);

}  // namespace files
