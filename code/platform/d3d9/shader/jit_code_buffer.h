// Executable memory for one compiled program. Where the system allows, one set of pages is
// mapped twice: a writable view the compiler fills and a read-execute view the program
// runs from, so no view is ever both and no protection changes per program (each change
// would cost two system calls and a TLB shootdown on every core running the device's
// workers). Elsewhere one mapping is made writable, filled, then switched to
// read-execute. When the program goes its mapping returns to a small pool that the next
// program's map takes again, or is unmapped when the pool is full.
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
  // At least size bytes to fill, or null (size 0, past the cap, or no memory).
  static std::unique_ptr<JitCodeBuffer> map(size_t size);
  ~JitCodeBuffer();
  JitCodeBuffer(const JitCodeBuffer&) = delete;
  JitCodeBuffer& operator=(const JitCodeBuffer&) = delete;

  // Where the bytes are written, before seal().
  uint8_t* data() const { return writable_; }
  // Where they run from: the address code is relocated to.
  const uint8_t* code() const { return executable_; }
  size_t size() const { return size_; }
  // Makes the bytes executable and no longer writable through data(); false (and the
  // buffer unusable) on failure.
  bool seal();
  bool sealed() const { return sealed_; }

 private:
  JitCodeBuffer(uint8_t* writable, uint8_t* executable, size_t size)
      : writable_(writable), executable_(executable), size_(size) {}
  bool dual() const { return writable_ != executable_; }
  uint8_t* writable_;
  uint8_t* executable_;
  size_t size_;
  bool sealed_ = false;
};

}  // namespace d3d9
