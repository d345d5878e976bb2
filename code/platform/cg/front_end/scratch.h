// Working memory of one stage of one compile: the stage's tables and lists take it from
// a buffer inside the stage's own object, so a compile of the usual size touches the heap
// for none of them, and it is all given back at once when the stage ends. A compile that
// outgrows the buffer carries on in heap blocks of growing size, also freed at once.
// Nothing allocated here may outlive the stage.
#pragma once

#include <cstddef>
#include <memory_resource>

namespace cg {

template <std::size_t kBytes>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::pmr::memory_resource* get() { return &resource_; }

 private:
  alignas(std::max_align_t) std::byte buffer_[kBytes];
  std::pmr::monotonic_buffer_resource resource_{buffer_, kBytes};
};

}  // namespace cg
