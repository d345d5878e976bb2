// Executable memory for one compiled program: mapped writable, filled, then switched to
// read-and-execute (never both at once). When the program goes its mapping returns to a
// small pool (still read-execute) that the next program's map takes and makes writable
// again, or is unmapped when the pool is full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace d3d9 {

// A program's machine code is a few kilobytes; past this something is wrong with the
// program or the compiler, and the interpreter runs it instead.
constexpr size_t kMaxJitCodeBytes = size_t(1) << 20;

class JitCodeBuffer {
 public:
  // A writable mapping of at least size bytes, or null (size 0, past the cap, or no memory).
  static std::unique_ptr<JitCodeBuffer> map(size_t size);
  ~JitCodeBuffer();
  JitCodeBuffer(const JitCodeBuffer&) = delete;
  JitCodeBuffer& operator=(const JitCodeBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Makes the bytes executable and no longer writable; false (and the buffer unusable) on failure.
  bool seal();
  bool sealed() const { return sealed_; }

 private:
  JitCodeBuffer(uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t* data_;
  size_t size_;
  bool sealed_ = false;
};

}  // namespace d3d9
