#include "platform/d3d9/shader/jit_code_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

namespace d3d9 {
namespace {

// Programs are rebuilt every frame, and a fresh mapping costs more than assembling the
// code: released mappings wait here for the next program (a single mapping read-execute,
// never writable). A handful covers a frame's programs; past that they are unmapped.
constexpr size_t kPooledMappings = 8;

struct Mapping {
  uint8_t* writable;
  uint8_t* executable;
  size_t size;
};

struct Pool {
  std::mutex lock;
  std::vector<Mapping> free;
};

Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: programs may outlive static destruction
  return *p;
}

void unmap(const Mapping& m) {
  munmap(m.writable, m.size);
  if (m.executable != m.writable) munmap(m.executable, m.size);
}

// The same pages as a writable and a read-execute view, or false where the system refuses
// (no memfd, or a policy against shared executable mappings).
bool map_dual(size_t size, Mapping* out) {
  const int fd = memfd_create("glimmer-jit", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* w = MAP_FAILED;
  void* x = MAP_FAILED;
  if (ftruncate(fd, off_t(size)) == 0) {
    w = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (w != MAP_FAILED) x = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
  }
  close(fd);  // the mappings keep the pages
  if (x == MAP_FAILED) {
    if (w != MAP_FAILED) munmap(w, size);
    return false;
  }
  *out = {static_cast<uint8_t*>(w), static_cast<uint8_t*>(x), size};
  return true;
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
      const Mapping m = p.free[n];
      if (m.size < rounded) continue;
      p.free.erase(p.free.begin() + std::ptrdiff_t(n));
      if (m.writable == m.executable && mprotect(m.writable, m.size, PROT_READ | PROT_WRITE) != 0) {
        unmap(m);
        break;
      }
      return std::unique_ptr<JitCodeBuffer>(new JitCodeBuffer(m.writable, m.executable, m.size));
    }
  }
  Mapping m;
  if (map_dual(rounded, &m)) return std::unique_ptr<JitCodeBuffer>(new JitCodeBuffer(m.writable, m.executable, m.size));
  void* data = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (data == MAP_FAILED) return nullptr;
  auto* bytes = static_cast<uint8_t*>(data);
  return std::unique_ptr<JitCodeBuffer>(new JitCodeBuffer(bytes, bytes, rounded));
}

JitCodeBuffer::~JitCodeBuffer() {
  const Mapping m{writable_, executable_, size_};
  if (sealed_) {
    Pool& p = pool();
    std::lock_guard<std::mutex> hold(p.lock);
    if (p.free.size() < kPooledMappings) {
      try {
        p.free.push_back(m);
        return;
      } catch (const std::bad_alloc&) {
        // A destructor may not throw: with no room to keep it, the mapping goes.
      }
    }
  }
  unmap(m);
}

bool JitCodeBuffer::seal() {
  if (dual()) {
    // The bytes reach other threads through whatever hands them the program (a lock or a
    // shared pointer); x86 keeps instruction fetch coherent with those stores.
    std::atomic_thread_fence(std::memory_order_release);
    sealed_ = true;
  } else {
    sealed_ = mprotect(writable_, size_, PROT_READ | PROT_EXEC) == 0;
  }
  return sealed_;
}

}  // namespace d3d9
