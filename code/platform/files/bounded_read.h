// Reads one outside file whole, for a stage that has a limit on what it will take. Only a
// regular file is read: a FIFO, device, socket or directory is refused with what it is,
// since reading one blocks forever or never ends. The file is opened without blocking,
// its size is checked against the limit before a byte is read, and the read stops at the
// limit whatever the file turns out to hold (it may grow while it is read, or be a
// kernel file whose size says 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace files {

enum class ReadStatus {
  kRead,     // the bytes hold the whole file
  kMissing,  // nothing is at the path, so a search may try the next place
  kRefused,  // something is there but cannot or may not be read
};

// The opened file as fstat saw it before the first byte was read: a caller that watches
// the file for changes compares it with the path's state afterwards, one stat fewer.
struct OpenedFile {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;  // since the epoch
};

// On any status but kRead the bytes are left empty and `problem` names the file and why;
// `opened` is filled on kRead.
struct ReadResult {
  ReadStatus status = ReadStatus::kRead;
  std::string problem;
  OpenedFile opened;
  bool ok() const { return status == ReadStatus::kRead; }
};

ReadResult read_bounded(const std::string& path, std::uint64_t max_bytes, std::string& bytes);
ReadResult read_bounded(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& bytes);

// Where a file's own data ends, from the bytes read so far (the whole file, or at least its
// first kDataEndProbeBytes): the size once they tell it, nullopt while they do not (the
// reader reads on and asks again). A file padded far past its data then costs what its
// data costs; the bytes handed back end there.
using DataEnd = std::function<std::optional<std::uint64_t>(const std::uint8_t* bytes, std::size_t size)>;
constexpr std::size_t kDataEndProbeBytes = 64 * 1024;
ReadResult read_bounded(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& bytes,
                        const DataEnd& data_end);

}  // namespace files
