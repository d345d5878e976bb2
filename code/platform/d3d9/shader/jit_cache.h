// Fast forms, and the machine code made for them, kept across programs by the program's
// exact tokens. The Cg compiler builds the device program afresh every frame; an
// unchanged one finds its form here, with the fused functions its draws already made
// (FastProgram::fused, keyed by the draw state the code depends on), so its frame costs
// a lookup instead of a layout and a code generation. Least recently used goes first.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/d3d9/shader/executor.h"

namespace d3d9 {

// Programs kept: a session edits one pair of programs at a time, and a few older versions
// cover an edit undone; each holds at most kMaxFusedVariants functions of a few pages.
constexpr unsigned kMaxCachedPrograms = 16;

// The fast form of program (its tokens and the rest, as validated), from the cache or
// built and kept.
std::shared_ptr<const FastProgram> cached_fast_program(const ShaderProgram& program);

struct JitCacheStats {
  uint64_t lookups = 0, hits = 0;  // cached_fast_program calls, and those the cache answered
  uint64_t functions_made = 0;     // machine-code functions generated, fused or not
  uint64_t generation_ns = 0;      // the time spent generating them
};
JitCacheStats jit_cache_stats();

// Counts one generated function and the time it took (fast.cpp, where code is made).
void note_code_generation(uint64_t nanoseconds);

// Empties the cache and its counts, for a measurement that starts cold.
void jit_cache_clear();

}  // namespace d3d9
