// A compile started ahead and taken by cgCreateProgramFromFile must leave exactly what the
// call's own compile leaves: handle or null, error, listing, standard error text and the
// compiled program; and only the call it was started for may take it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/cg/cg.h"
#include "platform/cg/runtime/compile_ahead.h"
#include "support/row_names.h"

namespace {

struct Outcome {
  bool made = false;
  CGerror error = CG_NO_ERROR;
  std::string listing;
  std::string printed;
  std::string compiled;
};

struct Row {
  const char* name;
  const char* source;  // null: the file is missing
  CGprofile profile;
  const char* args[2];
};

const Row kRows[] = {
    {"valid", "float4 main(float4 c : COLOR0) : COLOR { return c * 2; }\n", CG_PROFILE_PS_3_0, {nullptr}},
    {"with_warning", "float4 main() : COLOR { float2 v = float4(1, 2, 3, 4); return v.x; }\n", CG_PROFILE_PS_3_0, {nullptr}},
    {"compile_error", "float4 main() : COLOR {\n  return undefined_name;\n}\n", CG_PROFILE_PS_3_0, {nullptr}},
    {"missing_file", nullptr, CG_PROFILE_PS_3_0, {nullptr}},
    {"define_argument", "float4 main() : COLOR { return VALUE; }\n", CG_PROFILE_PS_3_0, {"-DVALUE=float4(1,2,3,4)", nullptr}},
    {"bad_argument", "float4 main() : COLOR { return 1; }\n", CG_PROFILE_PS_3_0, {"--no-such-option", nullptr}},
    {"vertex", "float4 main(float4 p : POSITION) : POSITION { return p; }\n", CG_PROFILE_VS_3_0, {nullptr}},
};

class CompileAhead : public ::testing::TestWithParam<Row> {
 protected:
  // Named for this process and row: other test runs on the machine write the same kind of file.
  std::string path_ = testing::TempDir() + "cg_ahead_" + std::to_string(getpid()) + "_" + GetParam().name + ".cg";

  void SetUp() override {
    std::remove(path_.c_str());
    if (GetParam().source) std::ofstream(path_, std::ios::binary) << GetParam().source;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  void forget_failure() {
    std::ofstream(path_, std::ios::binary) << "float4 main() : COLOR { return 0; }\n";
    CGcontext context = cgCreateContext();
    ASSERT_NE(cgCreateProgramFromFile(context, CG_SOURCE, path_.c_str(), GetParam().profile, "main", nullptr), nullptr);
    cgDestroyContext(context);
    SetUp();
  }

  // One frame's worth: a fresh context, the compile (handed over or not), what it left.
  Outcome compile(bool ahead) {
    const Row& row = GetParam();
    const char** args = row.args[0] ? const_cast<const char**>(row.args) : nullptr;
    Outcome out;
    cgGetError();
    CGcontext context = cgCreateContext();
    if (ahead) cg::runtime::compile_file_ahead_always(context, path_.c_str(), row.profile, "main", args);
    // Only the call speaks, in its place among the caller's own output.
    testing::internal::CaptureStderr();
    CGprogram program = cgCreateProgramFromFile(context, CG_SOURCE, path_.c_str(), row.profile, "main", args);
    out.printed = testing::internal::GetCapturedStderr();
    out.made = program != nullptr;
    out.error = cgGetError();
    if (const char* listing = cgGetLastListing(context)) out.listing = listing;
    if (program) out.compiled = cgGetProgramString(program, CG_COMPILED_PROGRAM);
    cgDestroyContext(context);
    return out;
  }
};

TEST_P(CompileAhead, LeavesWhatTheCallsOwnCompileLeaves) {
  const Outcome plain = compile(false);
  // A failure prints once until a success forgets it, so each path gets the first sight.
  if (!plain.made) forget_failure();
  const Outcome ahead = compile(true);
  EXPECT_EQ(ahead.made, plain.made);
  EXPECT_EQ(ahead.error, plain.error);
  EXPECT_EQ(ahead.listing, plain.listing);
  EXPECT_EQ(ahead.printed, plain.printed);
  EXPECT_EQ(ahead.compiled, plain.compiled);
  // The next frame's failure, handed over too, stays quiet as a plain one would.
  if (!plain.made) {
    EXPECT_EQ(compile(true).printed, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CompileAhead, ::testing::ValuesIn(kRows), RowName());

std::string temp_file(const char* name, const char* text) {
  std::string path = testing::TempDir() + "cg_ahead_" + std::to_string(getpid()) + "_" + name + ".cg";
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Another call in between (the frame's first compile) neither takes it nor drops it; a
// call that differs in entry compiles on its own.
TEST(CompileAheadHandOver, OnlyTheMatchingCallTakesIt) {
  const std::string first = temp_file("first", "float4 main(float4 p : POSITION) : POSITION { return p; }\n");
  const std::string second = temp_file("second", "float4 main() : COLOR { return 0.5; }\nfloat4 other() : COLOR { return 1; }\n");
  CGcontext context = cgCreateContext();
  cg::runtime::compile_file_ahead_always(context, second.c_str(), CG_PROFILE_PS_3_0, "main", nullptr);
  EXPECT_NE(cgCreateProgramFromFile(context, CG_SOURCE, first.c_str(), CG_PROFILE_VS_3_0, "main", nullptr), nullptr);
  CGprogram other = cgCreateProgramFromFile(context, CG_SOURCE, second.c_str(), CG_PROFILE_PS_3_0, "other", nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_STREQ(cgGetProgramString(other, CG_PROGRAM_ENTRY), "other");
  CGprogram taken = cgCreateProgramFromFile(context, CG_SOURCE, second.c_str(), CG_PROFILE_PS_3_0, "main", nullptr);
  ASSERT_NE(taken, nullptr);
  EXPECT_STREQ(cgGetProgramString(taken, CG_PROGRAM_ENTRY), "main");
  cgDestroyContext(context);
  std::remove(first.c_str());
  std::remove(second.c_str());
}

}  // namespace
