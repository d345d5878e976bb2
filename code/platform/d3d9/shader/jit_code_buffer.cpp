#include "platform/d3d9/shader/jit_code_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace d3d9 {

std::unique_ptr<JitCodeBuffer> JitCodeBuffer::map(size_t size) {
  if (size == 0 || size > kMaxJitCodeBytes) return nullptr;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t rounded = (size + page - 1) / page * page;
  void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  return std::unique_ptr<JitCodeBuffer>(new JitCodeBuffer(static_cast<uint8_t*>(p), rounded));
}

JitCodeBuffer::~JitCodeBuffer() { munmap(data_, size_); }

bool JitCodeBuffer::seal() {
  sealed_ = mprotect(data_, size_, PROT_READ | PROT_EXEC) == 0;
  return sealed_;
}

}  // namespace d3d9
