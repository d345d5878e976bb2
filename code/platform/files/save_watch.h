// Whether a file someone may be saving is settled, judged by what its writers did rather
// than by its time stamps: the directory holding it is watched (inotify), and a file is
// settled once its writer has closed it, or a rename has put a finished file in its place,
// and nothing has happened to it for the still time since. A writer that truncates and
// then writes, or writes in chunks with the file open, leaves it unsettled throughout.
//
// One watch per directory for the whole process, made on a file's first query and kept:
// the program asks every frame. Files first seen without an event are settled, as nothing
// is known to be writing them. Safe to call from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace files {

using SaveClock = std::chrono::steady_clock;

// A save's close and whatever its writer does next (vim sets the file's mode, a shell loop
// of `cp` opens it again) follow within a few milliseconds, even on a busy machine.
constexpr std::chrono::milliseconds kSaveStillTime{40};
// A writer that keeps the file open and stops writing (a program that never closes it, or
// a truncation by name, which no close follows) is taken as done once it has been quiet
// this long: far past any pause inside one save.
constexpr std::chrono::milliseconds kOpenWriterStillTime{2000};

struct SaveState {
  bool watched = false;     // false: the directory cannot be watched (see `problem`)
  std::string problem;      // why not, when !watched
  std::uint64_t file = 0;   // one number per watched directory and name, never reused
  std::uint64_t events = 0; // what has happened to the file so far: equal counts, nothing did
  bool writing = false;     // written since its last close
  SaveClock::time_point last_event{};

  SaveClock::time_point settles_at() const {
    return last_event + (writing ? kOpenWriterStillTime : kSaveStillTime);
  }
  bool settled(SaveClock::time_point now = SaveClock::now()) const { return watched && now >= settles_at(); }
};

// The file's state now, every event the kernel has queued taken into account. `path` may be
// relative: its directory is the one it names at this moment (a process that changes its
// working directory gets the new directory's watch).
SaveState save_state(const std::string& path);

// Sleeps until something happens in a watched directory, or `until`; at most a few
// milliseconds at a time, so a caller asks save_state again after it returns.
void wait_for_save_event(SaveClock::time_point until);

}  // namespace files
