#include "platform/files/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace files {
namespace {

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

ReadResult refused(std::string problem) { return {ReadStatus::kRefused, std::move(problem)}; }

// Closes on every path out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

template <typename Buffer>
ReadResult read_into(const std::string& path, std::uint64_t max_bytes, Buffer& bytes, const DataEnd* data_end) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO with no writer would wait for one; O_NOCTTY: a terminal
  // named as an input must not become the process's.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {ReadStatus::kMissing, "cannot open " + quoted(path) + ": it does not exist"};
    return refused("cannot open " + quoted(path) + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return refused("cannot read " + quoted(path) + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refused(quoted(path) + " is " + kind_of(info.st_mode) + ", not a regular file");
  auto too_large = [&] {
    return refused(quoted(path) + " holds more than " + std::to_string(max_bytes) + " bytes, the most it may");
  };
  if (std::uint64_t(info.st_size) > max_bytes) return too_large();
  ReadResult result;
  result.opened.device = std::uint64_t(info.st_dev);
  result.opened.inode = std::uint64_t(info.st_ino);
  result.opened.size = std::uint64_t(info.st_size);
  result.opened.modified_ns = std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  result.opened.changed_ns = std::int64_t(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  // One byte past the limit tells a file that grew from one that ends exactly there.
  std::uint64_t capacity = std::min<std::uint64_t>(max_bytes, std::uint64_t(1) << 48) + 1;
  std::size_t have = 0;
  // With an end to look for, the buffer grows from a probe's size as the reads go, so the
  // bytes past the end are never read (nor the memory for them touched).
  std::uint64_t first = std::uint64_t(info.st_size) + 1;
  if (data_end) first = std::min<std::uint64_t>(first, kDataEndProbeBytes);
  bytes.resize(std::size_t(std::min<std::uint64_t>(first, capacity)));
  // Asked again only once the bytes have doubled since, so its scans cost a few times the read.
  std::size_t asked_at = 0;
  bool ended = false;
  while (true) {
    if (data_end && !ended && have > 0 && have >= 2 * asked_at) {
      asked_at = have;
      if (const std::optional<std::uint64_t> end =
              (*data_end)(reinterpret_cast<const std::uint8_t*>(bytes.data()), have)) {
        ended = true;
        if (*end <= have) {
          have = std::size_t(*end);
          break;
        }
        // Known but not yet read: read up to it and no further.
        capacity = std::min(capacity, *end);
      }
    }
    if (have == bytes.size()) {
      if (bytes.size() >= capacity) break;
      bytes.resize(std::size_t(std::min<std::uint64_t>(std::uint64_t(bytes.size()) * 2 + 4096, capacity)));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + have, bytes.size() - have);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;  // a regular file's read never waits long
      bytes.clear();
      return refused("cannot read " + quoted(path) + ": " + std::strerror(errno));
    }
    have += std::size_t(n);
    // A regular file gives all it holds up to the request, so a read that stops exactly at
    // the size fstat gave has the whole file: no second read to see the end. A file that
    // grows after this is a later state, which a caller watching it sees in its stamp.
    // A size of 0 may be a kernel file's placeholder, so such a file is read to its end.
    if (info.st_size > 0 && std::uint64_t(have) == std::uint64_t(info.st_size) && have < bytes.size()) break;
  }
  if (have > max_bytes) {
    bytes.clear();
    return too_large();
  }
  bytes.resize(have);
  return result;
}

}  // namespace

ReadResult read_bounded(const std::string& path, std::uint64_t max_bytes, std::string& bytes) {
  return read_into(path, max_bytes, bytes, nullptr);
}

ReadResult read_bounded(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& bytes) {
  return read_into(path, max_bytes, bytes, nullptr);
}

ReadResult read_bounded(const std::string& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& bytes,
                        const DataEnd& data_end) {
  return read_into(path, max_bytes, bytes, &data_end);
}

}  // namespace files
