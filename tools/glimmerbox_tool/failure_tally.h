// What the program reported while a frame command ran: its message boxes, whose lines on
// standard error are held back meanwhile (a broken pixel program gives three a frame),
// and its assertion reports. At the end each distinct one is listed once with its count.
#pragma once

#include <cstddef>
#include <cstdio>

namespace tool {

class FailureTally {
 public:
  FailureTally();
  ~FailureTally();
  FailureTally(const FailureTally&) = delete;
  FailureTally& operator=(const FailureTally&) = delete;

  // Lists what was reported since construction; true when there was anything.
  bool report(std::FILE* out) const;

 private:
  std::size_t first_box_;
  std::size_t first_check_;
};

}  // namespace tool
