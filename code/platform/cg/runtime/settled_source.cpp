#include "platform/cg/runtime/settled_source.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "platform/cg/front_end/preprocess.h"
#include "platform/files/bounded_read.h"

namespace cg::runtime {
namespace {

using std::chrono::milliseconds;

// A save's steps follow each other within a few milliseconds, but a writer preempted on
// a busy machine can pause for tens of them; a file unchanged this long is taken as saved.
constexpr milliseconds kStillTime{50};
constexpr milliseconds kPollInterval{2};
// A change is read once the file has been quiet this long: the steps of one save follow
// each other within it, and a truncation is not read as the saved program.
constexpr milliseconds kQuietTime{2};

FileStamp stamp_from(const struct stat& s) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.device = std::uint64_t(s.st_dev);
  stamp.inode = std::uint64_t(s.st_ino);
  stamp.size = std::uint64_t(s.st_size);
  stamp.modified_ns = std::int64_t(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec;
  stamp.changed_ns = std::int64_t(s.st_ctim.tv_sec) * 1'000'000'000 + s.st_ctim.tv_nsec;
  return stamp;
}

FileStamp stamp_of(const std::string& path) {
  struct stat s {};
  if (::stat(path.c_str(), &s) != 0) return {};
  return stamp_from(s);
}

std::string directory_of(const char* path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// The file's stamp, or its directory's while the file is missing: a save that removes
// the old file before writing the new one shows in the directory.
FileStamp watched_stamp(const char* path) {
  FileStamp stamp = stamp_of(path);
  return stamp.exists ? stamp : stamp_of(directory_of(path));
}

// How long ago the stamp's last change was, by the clock file times are taken from.
// Negative for a time in the future (a clock set back, a copied time stamp).
milliseconds age(const FileStamp& stamp) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t now_ns = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  const std::int64_t latest = std::max(stamp.modified_ns, stamp.changed_ns);
  return std::chrono::duration_cast<milliseconds>(std::chrono::nanoseconds(now_ns - latest));
}

}  // namespace

SourceRead read_source(const char* path) {
  SourceRead read;
  const files::ReadResult result = files::read_bounded(path, cg::kMaxSourceBytes, read.text);
  if (!result.ok()) {
    read.stamp = stamp_of(path);
    read.error = result.problem;
    return read;
  }
  // The stamp of the file actually read, from its open descriptor.
  read.stamp.exists = true;
  read.stamp.device = result.opened.device;
  read.stamp.inode = result.opened.inode;
  read.stamp.size = result.opened.size;
  read.stamp.modified_ns = result.opened.modified_ns;
  read.stamp.changed_ns = result.opened.changed_ns;
  // The name may now point at another file (a rename landed) or this one may have been
  // written to; either way the text read is not one state of the file.
  read.changed_while_read = stamp_of(path) != read.stamp || read.text.size() != read.stamp.size;
  read.ok = true;
  return read;
}

bool changed_recently(const char* path, milliseconds window) {
  const FileStamp stamp = watched_stamp(path);
  if (!stamp.exists) return false;
  const milliseconds since = age(stamp);
  return since < window && since > -window;
}

Wait wait_for_change(const char* path, const FileStamp& read_stamp, std::chrono::steady_clock::time_point deadline,
                     bool still_ends_wait) {
  using Clock = std::chrono::steady_clock;
  const FileStamp baseline = read_stamp.exists ? read_stamp : watched_stamp(path);
  FileStamp seen = baseline;
  bool changed = false;
  Clock::time_point since = Clock::now();  // of the last change seen, or of the start
  for (;;) {
    const Clock::time_point now = Clock::now();
    // Still by its own time stamp, or, when that cannot be trusted, by watching it.
    if (still_ends_wait && !changed && (age(baseline) >= kStillTime || now - since >= kStillTime))
      return Wait::kStill;
    // Not at once: the change seen may be the first step of the next save.
    if (changed && now - since >= kQuietTime) return Wait::kChanged;
    if (now >= deadline) return Wait::kTimedOut;
    std::this_thread::sleep_for(kPollInterval);
    const FileStamp current = watched_stamp(path);
    if (current != seen) {
      seen = current;
      changed = true;
      since = Clock::now();
    }
  }
}

}  // namespace cg::runtime
