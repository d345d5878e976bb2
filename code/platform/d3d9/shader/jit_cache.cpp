/*
 * Looks up a program's fast form by comparing whole token vectors along a recency-ordered list,
 * and on a miss builds the form and puts it at the front. One mutex guards the list and the lookup
 * counts, while the generation counters are atomics updated without it. Callers share ownership,
 * so a form dropped by eviction or clearing lives on while someone still holds it.
 */
#include "platform/d3d9/shader/jit_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "platform/d3d9/shader/fast.h"

namespace d3d9 {
namespace {

struct Entry {
  std::vector<DWORD> tokens;
  std::shared_ptr<const FastProgram> fast;
};

struct Cache {
  std::mutex lock;
  std::list<Entry> entries;  // most recently used first
  uint64_t lookups = 0, hits = 0;
  std::atomic<uint64_t> functions_made{0}, generation_ns{0};
};

Cache& cache() {
  static Cache* const one = new Cache;  // never destroyed: workers may still be drawing at exit
  return *one;
}

}  // namespace

std::shared_ptr<const FastProgram> cached_fast_program(const ShaderProgram& program) {
  Cache& c = cache();
  {
    std::lock_guard<std::mutex> hold(c.lock);
    ++c.lookups;
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it)
      if (it->tokens == program.tokens) {
        ++c.hits;
        // Splice relinks the node without copying it, so the iterator stays valid for the return
        // below.
        c.entries.splice(c.entries.begin(), c.entries, it);
        return it->fast;
      }
  }
  // Built outside the lock; two threads missing on one program at once both build, and
  // the second keeps the first's.
  std::shared_ptr<const FastProgram> fast = build_fast_program(program);
  std::lock_guard<std::mutex> hold(c.lock);
  // The lock was released during the build, so search again to keep token vectors unique; a match
  // here isn't counted as a hit.
  for (const Entry& e : c.entries)
    if (e.tokens == program.tokens) return e.fast;
  // Evicting before inserting caps the list: with 16 kept, a 17th program drops the last.
  if (c.entries.size() >= kMaxCachedPrograms) c.entries.pop_back();
  c.entries.push_front({program.tokens, fast});
  return fast;
}

JitCacheStats jit_cache_stats() {
  Cache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  JitCacheStats s;
  s.lookups = c.lookups;
  s.hits = c.hits;
  s.functions_made = c.functions_made.load(std::memory_order_relaxed);
  s.generation_ns = c.generation_ns.load(std::memory_order_relaxed);
  return s;
}

void note_code_generation(uint64_t nanoseconds) {
  Cache& c = cache();
  c.functions_made.fetch_add(1, std::memory_order_relaxed);
  c.generation_ns.fetch_add(nanoseconds, std::memory_order_relaxed);
}

void jit_cache_clear() {
  Cache& c = cache();
  std::lock_guard<std::mutex> hold(c.lock);
  c.entries.clear();
  c.lookups = c.hits = 0;
  c.functions_made = 0;
  c.generation_ns = 0;
}

}  // namespace d3d9
