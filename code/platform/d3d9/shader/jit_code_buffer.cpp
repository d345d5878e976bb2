#include "platform/d3d9/shader/jit_code_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <utility>
#include <vector>

namespace d3d9 {
namespace {

// Programs are rebuilt every frame, and a fresh mapping costs more than assembling the
// code: released mappings wait here (read-execute, never writable) for the next program.
// A handful covers a frame's programs; past that they are unmapped.
constexpr size_t kPooledMappings = 8;

struct Pool {
  std::mutex lock;
  std::vector<std::pair<uint8_t*, size_t>> free;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: programs may outlive static destruction
  return *p;
}

}  // namespace

std::unique_ptr<JitCodeBuffer> JitCodeBuffer::map(size_t size) {
  if (size == 0 || size > kMaxJitCodeBytes) return nullptr;
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t rounded = (size + page - 1) / page * page;
  {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    for (size_t n = 0; n < p.free.size(); ++n) {
      auto [data, capacity] = p.free[n];
      if (capacity < rounded) continue;
      p.free.erase(p.free.begin() + std::ptrdiff_t(n));
      if (mprotect(data, capacity, PROT_READ | PROT_WRITE) != 0) {
        munmap(data, capacity);
        break;
      }
      return std::unique_ptr<JitCodeBuffer>(new JitCodeBuffer(data, capacity));
    }
  }
  void* data = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (data == MAP_FAILED) return nullptr;
  return std::unique_ptr<JitCodeBuffer>(new JitCodeBuffer(static_cast<uint8_t*>(data), rounded));
}

JitCodeBuffer::~JitCodeBuffer() {
  if (sealed_) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.free.size() < kPooledMappings) {
      p.free.emplace_back(data_, size_);
      return;
    }
  }
  munmap(data_, size_);
}

bool JitCodeBuffer::seal() {
  sealed_ = mprotect(data_, size_, PROT_READ | PROT_EXEC) == 0;
  return sealed_;
}

}  // namespace d3d9
