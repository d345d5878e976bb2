// Reading a source file that a person may be saving at that moment. An editor's save is
// a rename over the old file, an in-place write, or a truncation followed by a write, and
// a reader can land between the steps and see an empty or half-written program. A read
// therefore comes with the file's stamp, says whether the file changed while it was read,
// and a caller that doubts it waits until the file has been still and reads it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace cg::runtime {

// What identifies one state of a file: a rename gives a new inode, a write a new size
// or modification time.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;  // since the epoch
  bool operator==(const FileStamp&) const = default;
};

struct SourceRead {
  bool ok = false;
  std::string text;
  std::string error;  // why not, when !ok, naming the file
  FileStamp stamp;    // the file as it was before the read
  bool changed_while_read = false;
};

SourceRead read_source(const char* path);

// True when the file, or for a missing file its directory, changed within `window` of now.
bool changed_recently(const char* path, std::chrono::milliseconds window);

enum class Wait { kStill, kChanged, kTimedOut };
// Waits until the file (or its directory while it is missing) has changed from
// `read_stamp` and then been quiet for a few milliseconds (kChanged: worth reading again,
// the save may be complete), or has kept `read_stamp` for the still time (kStill), or
// `deadline` passes. With `still_ends_wait` false only a change or the deadline ends it:
// for a caller that already knows this state is still and waits for what comes next.
Wait wait_for_change(const char* path, const FileStamp& read_stamp, std::chrono::steady_clock::time_point deadline,
                     bool still_ends_wait = true);

}  // namespace cg::runtime
