// The whole compile behind cgCreateProgram: options -> front end -> lower -> optimise ->
// schedule -> register allocation -> device tokens. Returns the compiled program or the
// listing that says why not; the listing also carries warnings of a successful compile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cg/cg.h"
#include "platform/cg/back_end/device_program.h"
#include "platform/cg/front_end/front_end.h"

namespace cg {

struct CompiledProgram {
  DeviceProgram program;
  std::vector<std::uint32_t> tokens;  // what CreateVertexShader/CreatePixelShader take
};

// Back-end passes a test may switch off, to compare what a program computes with and
// without them.
struct BackEndPasses {
  // Values moved down to their first use: where lowering's order takes more than half the
  // profile's temporaries, always, or never.
  enum class Scheduling : std::uint8_t { kWhereRegistersAreShort, kAlways, kNever };
  Scheduling scheduling = Scheduling::kWhereRegistersAreShort;
  bool share_registers = true;  // false: each temporary keeps a register of its own
  // A program past the guaranteed instruction slots keeps its long counted loops as
  // device loops when that is shorter; false unrolls every counted loop.
  bool keep_long_loops = true;
  bool fuse_multiply_adds = true;  // false: a mul feeding one add stays two instructions
};

struct CompileOptions {
  std::vector<Define> defines;
  std::vector<std::string> include_dirs;
  BackEndPasses passes;
};

struct CompileOutcome {
  std::shared_ptr<const CompiledProgram> program;  // null on failure
  std::string listing;
};

// Turns a runtime argument list (null-terminated; "-DNAME[=VALUE]", "-I DIR", "-IDIR")
// into options; an unknown argument is an error written to `error`.
bool parse_compile_args(const char** args, CompileOptions* options, std::string* error);

// Text of each stage, for the tool and for tests that read a stage without its neighbours.
struct CompileTrace {
  FrontEndTrace front;    // the expanded text and the tokens
  std::string tree;       // the checked tree
  std::string lowered;    // the device program as lowering left it
  std::string optimised;  // after optimisation
  std::string scheduled;  // after scheduling, before register allocation
};

// Front end to device program. `file_name` names the source in diagnostics and anchors
// relative includes; `includes` null reads them from disk.
CompileOutcome compile_program(std::string_view source, const std::string& file_name,
                               CGprofile profile, std::string_view entry,
                               const CompileOptions& options,
                               const IncludeResolver* includes = nullptr,
                               CompileTrace* trace = nullptr);

}  // namespace cg
