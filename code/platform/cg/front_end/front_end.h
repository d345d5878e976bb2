// The compiler's front end in one call: source text -> preprocess -> lex -> parse ->
// check -> a checked Program for one profile and entry, or the diagnostics. Never half
// of each: `program` is null exactly when an error was reported. The listing (warnings
// included) is filled either way.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cg/front_end/ast.h"
#include "platform/cg/front_end/diagnostics.h"
#include "platform/cg/front_end/preprocess.h"

namespace cg {

struct FrontEndResult {
  std::unique_ptr<Program> program;      // null when any error was reported
  std::vector<Diagnostic> diagnostics;   // errors and warnings, in order
  std::vector<SourceFile> files;         // the original texts the diagnostics point into
  std::string listing;                   // the diagnostics as a person reads them

  bool ok() const { return program != nullptr; }
};

// Text of the stages before the tree, for the tool's dumps: filled as far as the front
// end got.
struct FrontEndTrace {
  std::string preprocessed;  // the expanded text, then the map of where each segment came from
  std::string tokens;
};

FrontEndResult compile_front_end(std::string_view source, std::string file_name,
                                 const IncludeResolver& includes, Profile profile,
                                 std::string_view entry, const std::vector<Define>& defines,
                                 FrontEndTrace* trace = nullptr);

}  // namespace cg
