// The cache of fast forms by tokens: an unchanged program finds the form (and the code)
// made for it, a changed one gets its own, and the cache keeps no more than its bound.
#include <gtest/gtest.h>

#include <string>

#include "platform/d3d9/shader/fast_form.h"
#include "platform/d3d9/shader/jit_cache.h"
#include "test_harness.h"

namespace d3d9::testing {
namespace {

// A pixel program whose tokens differ with n, in a constant the code reads.
std::string program_text(int n) {
  return "ps_3_0\ndef c0, " + std::to_string(n) + ", 0.5, 0.25, 1\ndcl_texcoord0 v0\nmul oC0, v0, c0\n";
}

TEST(JitCache, AnUnchangedProgramFindsItsFormAndCodeAChangedOneDoesNot) {
  jit_cache_clear();
  auto first = compile(program_text(1));
  ASSERT_TRUE(first);
  const JitProgram* code = first->fast->machine_code();
  const JitCacheStats made = jit_cache_stats();
  EXPECT_EQ(made.functions_made, code ? 1u : 0u);

  auto again = compile(program_text(1));
  ASSERT_TRUE(again);
  EXPECT_NE(first.get(), again.get());
  EXPECT_EQ(first->fast.get(), again->fast.get());
  EXPECT_EQ(again->fast->machine_code(), code);
  auto other = compile(program_text(2));
  ASSERT_TRUE(other);
  EXPECT_NE(other->fast.get(), first->fast.get());

  const JitCacheStats after = jit_cache_stats();
  EXPECT_EQ(after.lookups, 3u);
  EXPECT_EQ(after.hits, 1u);
  EXPECT_EQ(after.functions_made, made.functions_made);  // the hit made no code
}

TEST(JitCache, KeepsAtMostItsBoundLeastRecentlyUsedGoingFirst) {
  jit_cache_clear();
  auto oldest = compile(program_text(0));
  auto kept = compile(program_text(1));
  for (int n = 2; n < int(kMaxCachedPrograms); ++n) ASSERT_TRUE(compile(program_text(n)));
  ASSERT_TRUE(compile(program_text(1)));  // used again: now the newest
  ASSERT_TRUE(compile(program_text(int(kMaxCachedPrograms))));  // one past the bound
  EXPECT_EQ(compile(program_text(1))->fast.get(), kept->fast.get());
  EXPECT_NE(compile(program_text(0))->fast.get(), oldest->fast.get());
}

}  // namespace
}  // namespace d3d9::testing
