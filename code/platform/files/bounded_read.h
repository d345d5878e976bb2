// Reads one outside file whole, for a stage that has a limit on what it will take. Only a
// regular file is read: a FIFO, device, socket or directory is refused with what it is,
// since reading one blocks forever or never ends. The file is opened without blocking,
// its size is checked against the limit before a byte is read, and the read stops at the
// limit whatever the file turns out to hold (it may grow while it is read, or be a
// kernel file whose size says 0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace files {

enum class ReadStatus {
  kRead,     // the bytes hold the whole file
  kMissing,  // nothing is at the path, so a search may try the next place
  kRefused,  // something is there but cannot or may not be read
};

// On any status but kRead the bytes are left empty and `problem` names the file and why.
struct ReadResult {
  ReadStatus status = ReadStatus::kRead;
  std::string problem;
  bool ok() const { return status == ReadStatus::kRead; }
};

ReadResult read_bounded(const std::string& path, std::uint64_t max_bytes, std::string& bytes);
ReadResult read_bounded(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& bytes);

}  // namespace files
