#include "platform/cg/runtime/file_compile.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>

#include "platform/d3d9/program_forms.h"

namespace cg::runtime {
namespace {

// Where saves are judged by time stamps, a failed compile of a file changed this recently
// may be of a save in progress.
constexpr std::chrono::milliseconds kRecentChange{100};
constexpr std::chrono::milliseconds kRecentEmptying{1000};
// The frame compiles two files; waiting for both stays under a quarter of a second.
constexpr std::chrono::milliseconds kSettleBudget{120};

// Where no directory watch is to be had, or for a file never settled since its watch began.
FileCompile compile_by_time_stamps(const char* file, CGprofile profile, const char* entry, const char** args,
                                   SourceRead* first) {
  // A read that saw the file change, or a failure on a file changed just now, may be of
  // a save in progress: read it again after its next change (a save completed), or once
  // it has been still (then a failure is the saved program's). Only a settled file's
  // failure, or the last try once the budget is spent, is reported.
  const auto deadline = std::chrono::steady_clock::now() + kSettleBudget;
  FileCompile result;
  // The state of the file last found still. Stillness speaks only for that state: the wait
  // judges a read's state by its age before it looks again, so a state read just before a
  // save began can be "still" while the file is already half rewritten.
  std::optional<FileStamp> still;
  for (;;) {
    result.read = first ? std::move(*first) : read_source(file);
    first = nullptr;
    result.outcome = cg::CompileOutcome{};
    if (result.read.ok) result.outcome = compile_source(result.read.text, file, profile, entry, args);
    const SourceRead& read = result.read;
    const bool trusted = !read.changed_while_read;
    if (trusted && result.outcome.program) break;
    // A truncating save leaves the file empty until its writer runs again, which on a
    // busy or CPU-throttled machine can be longer than the still time, or even than a
    // tenth of a second: a fresh empty file is not settled, and fresh for longer.
    const bool empty = read.ok && read.text.empty();
    const bool settled = still && *still == read.stamp;
    if (trusted &&
        ((settled && !empty) || !changed_recently(file, empty ? kRecentEmptying : kRecentChange)))
      break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    // A fresh empty file already found still is waited on until it changes: another wait
    // for stillness would end at once, and the loop would reread and recompile it as fast
    // as it can, taking the CPU from the writer it is waiting for.
    if (wait_for_change(file, read.stamp, deadline, !(settled && empty)) == Wait::kStill) still = read.stamp;
  }
  return result;
}

// The text of each file as it was when last settled, by the path the caller names; it
// stands for the file while a save is under way.
struct Remembered {
  std::uint64_t file = 0;    // the save watch's number for the file
  std::uint64_t events = 0;  // its count of the file's changes at the read
  std::optional<SourceRead> read;
  // Whether a frame should wait for the file to settle: not again once a wait has spent
  // its budget, until the file settles (saves back to back would otherwise cost every
  // frame the whole budget).
  bool worth_waiting = true;
  // A text read that differs from `read`, the count of changes it was read at, and since
  // when it has read so.
  std::optional<std::string> unseen;
  std::uint64_t unseen_events = 0;
  files::SaveClock::time_point unseen_since{};
};

std::mutex remembered_mutex;
std::unordered_map<std::string, Remembered> remembered;

Remembered& remembered_for(const char* file, const files::SaveState& state) {
  Remembered& r = remembered[file];
  if (r.file != state.file) r = Remembered{.file = state.file};
  return r;
}

// False for a read that differs from the one remembered until the same text has been read
// with no change seen for the still time. Events can trail the bytes: the kernel queues a
// truncation's event only once its file system is done cutting the file, which a busy
// machine can stretch to milliseconds, and a writer's open queued while this process has
// the file open merges into this process's own open. So a file emptied by the next save can
// read as a settled one; a second look after the still time sees that save's events. A
// text that changed with no change seen at all (the target of a symbolic link, a write
// through a mapping) is taken once it has stayed so as long as an open file must be still.
bool remember(const char* file, const files::SaveState& state, const SourceRead& read) {
  std::lock_guard lock(remembered_mutex);
  Remembered& r = remembered_for(file, state);
  const auto now = files::SaveClock::now();
  if (r.read && (r.read->ok != read.ok || r.read->text != read.text || r.read->error != read.error)) {
    if (r.unseen != read.text || r.unseen_events != state.events)
      r.unseen = read.text, r.unseen_events = state.events, r.unseen_since = now;
    const auto confirm = r.events == state.events ? files::kOpenFileStillTime : files::kSaveStillTime;
    if (now - r.unseen_since < confirm) return false;
  }
  r.events = state.events, r.read = read, r.worth_waiting = true, r.unseen.reset();
  return true;
}

bool worth_waiting(const char* file, const files::SaveState& state) {
  std::lock_guard lock(remembered_mutex);
  return remembered_for(file, state).worth_waiting;
}

// Whether `state` will do for a read: settled; or, for a file with no settled text yet
// (written since before the watch began, saves following each other since), closed by its
// writer a moment ago with nobody at it now, which is a whole save unless the writer
// comes back to it, and better than no program at all.
bool readable(const char* file, const files::SaveState& state) {
  if (state.settled()) return true;
  if (!state.closed || state.opens > 0) return false;
  std::lock_guard lock(remembered_mutex);
  return !remembered_for(file, state).read;
}

// The last settled read of `file`, if any, and then no more waits for it until it settles.
std::optional<SourceRead> give_up_waiting(const char* file, const files::SaveState& state) {
  std::lock_guard lock(remembered_mutex);
  Remembered& r = remembered_for(file, state);
  if (r.read) r.worth_waiting = false;
  return r.read;
}

// One read of a watched file at a time in this process: two at once queue opens and closes
// that the kernel may fold together, leaving the watch's count of openers off by one.
SourceRead read_alone(const char* file) {
  static std::mutex reading;
  std::lock_guard lock(reading);
  return read_source(file);
}

FileCompile compile_read(SourceRead read, const char* file, CGprofile profile, const char* entry, const char** args) {
  FileCompile result;
  result.read = std::move(read);
  if (result.read.ok) result.outcome = compile_source(result.read.text, file, profile, entry, args);
  return result;
}

FileCompile compile_watched_file(const char* file, CGprofile profile, const char* entry, const char** args,
                                 WatchedRead* first) {
  const auto deadline = files::SaveClock::now() + kSettleBudget;
  for (;;) {
    const files::SaveState before = files::save_state(file);
    files::SaveClock::time_point look_again = before.settles_at();
    if (readable(file, before)) {
      const bool first_counts = first && readable(file, first->before) && first->before.unchanged_in(before);
      SourceRead read = first_counts ? std::move(first->read) : read_alone(file);
      first = nullptr;
      // Anything that happened to the file during the read makes it a read of no one state.
      const files::SaveState after = files::save_state(file);
      if (!before.unchanged_in(after)) continue;
      if (!read.changed_while_read && remember(file, before, read))
        return compile_read(std::move(read), file, profile, entry, args);
      // Changed under the read, or a new text not yet confirmed: look again shortly.
      look_again = files::SaveClock::now() + std::chrono::milliseconds(1);
    }
    if (files::SaveClock::now() >= deadline || !worth_waiting(file, before)) {
      if (std::optional<SourceRead> settled = give_up_waiting(file, before))
        return compile_read(std::move(*settled), file, profile, entry, args);
      // Written since before the watch began and never settled since: nothing but its
      // time stamps can tell a finished save.
      return compile_by_time_stamps(file, profile, entry, args, nullptr);
    }
    files::wait_for_save_event(std::min(deadline, look_again));
  }
}

}  // namespace

CompileOutcome compile_source(const std::string& source, const std::string& file_name, CGprofile profile,
                              const char* entry, const char** args) {
  CompileOptions options;
  std::string arg_error;
  cg::CompileOutcome outcome;
  if (!parse_compile_args(args, &options, &arg_error)) {
    outcome.listing = file_name + " : error C0000: " + arg_error + "\n";
    return outcome;
  }
  // Every call compiles from source: the program rebuilds its shaders each frame by
  // design. Only a file's last settled text is kept, to stand in while it is being saved.
  try {
    return compile_program(source, file_name, profile, entry ? entry : "main", options);
  } catch (const std::bad_alloc&) {
    // The program fails like any that does not compile, and the frame goes on.
    outcome.listing = file_name + " : error C0000: out of memory while compiling\n";
    return outcome;
  }
}

WatchedRead read_watched(const char* file) {
  WatchedRead watched;
  watched.before = files::save_state(file);
  watched.read = read_alone(file);
  return watched;
}

FileCompile compile_settled_file(const char* file, CGprofile profile, const char* entry, const char** args,
                                 WatchedRead* first) {
  const files::SaveState state = files::save_state(file);
  if (state.watched) return compile_watched_file(file, profile, entry, args, first);
  static std::once_flag said;
  std::call_once(said, [&] {
    std::fprintf(stderr, "%s: saves cannot be watched (%s); a save is judged by the file's time stamps instead\n",
                 file, state.problem.c_str());
  });
  return compile_by_time_stamps(file, profile, entry, args, first ? &first->read : nullptr);
}

void add_device_form(FileCompile* compiled) {
  if (!compiled->outcome.program) return;
  const CompiledProgram& p = *compiled->outcome.program;
  compiled->device_form = d3d9::make_program_form(
      p.tokens.data(), p.program.limits.vertex ? d3d9::ShaderKind::kVertex : d3d9::ShaderKind::kPixel);
}

}  // namespace cg::runtime
