// Diagnostics of every front-end stage, collected in order and printed as a person reads
// them: `FILE(LINE) : error CNNNN: message`, then the source line and a caret under the
// column. Stages add to one DiagnosticList; none of them prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cg/front_end/ast.h"

namespace cg {

// Codes are stable once published: tests and people search for them. 1xxx preprocessor,
// 2xxx lexer, 3xxx parser, 4xxx checker, 5xxx limits of the profile; warnings 7xxx.
enum class DiagCode : std::uint16_t {
  kPpDirective = 1001,       // unknown or malformed directive
  kPpUnterminatedIf = 1002,
  kPpUnbalanced = 1003,      // #else/#elif/#endif without #if
  kPpError = 1004,           // #error
  kPpIncludeNotFound = 1005,
  kPpIncludeDepth = 1006,
  kPpIncludeCycle = 1007,
  kPpMacroArgs = 1008,
  kPpExpansionLimit = 1009,
  kPpIfExpression = 1010,
  kPpUnterminatedComment = 1011,
  kPpOutputLimit = 1012,
  kPpNestingLimit = 1013,
  kPpIncludeBudget = 1014,   // too many includes, or too many bytes through them, in one compile
  kPpRedefinition = 7001,    // warning

  kLexCharacter = 2001,
  kLexLiteral = 2002,        // malformed or too large numeric literal
  kLexTokenLimit = 2003,
  kLexString = 2004,

  kSyntax = 3001,
  kParseNesting = 3002,
  kParseNodeLimit = 3003,

  kUndeclared = 4001,
  kRedeclared = 4002,
  kTypeMismatch = 4003,      // no conversion between the types
  kNoOverload = 4004,
  kAmbiguous = 4005,
  kNotLvalue = 4006,
  kBadSwizzle = 4007,
  kNoMember = 4008,
  kBadIndex = 4009,
  kBadConstructor = 4010,
  kRecursion = 4011,
  kNoEntry = 4012,
  kBadSemantic = 4013,
  kMissingReturn = 4014,
  kBadStatement = 4015,      // break outside a loop, discard in a vertex program...
  kArraySize = 4016,
  kBadInitializer = 4017,
  kNotConstant = 4018,
  kBadQualifier = 4019,
  kNotAFunction = 4020,
  kTruncation = 7002,        // warning: implicit truncation of a vector or matrix
  kUnusedValue = 7003,       // warning
  kPortability = 7004,       // warning: a GLSL spelling, a varying bound without a semantic...

  kProfileLimit = 5001,
  kTooManyDiagnostics = 5002,
};

enum class Severity : std::uint8_t { kError, kWarning };

struct Diagnostic {
  Severity severity = Severity::kError;
  DiagCode code = DiagCode::kSyntax;
  SourceLoc loc;
  std::string message;
};

// The original sources by file index, to quote the offending line under a message.
struct SourceFile {
  std::string name;
  std::string text;   // empty when not kept (then no line is quoted)
  int line_offset = 0;  // after `#line`: reported line = line in `text` + line_offset
};

// Diagnostics kept for one compile; past this a hostile source would only make the
// listing (which quotes a line per message) slow and long. The rest are counted, and one
// note after the kept ones says how many of each were left out.
constexpr std::size_t kMaxDiagnostics = 100;

// Columns of a source line a listing quotes around the caret (an escaped byte takes four);
// a longer line is cut, each cut marked "...".
constexpr std::size_t kListingLineWidth = 200;

class DiagnosticList {
 public:
  void error(DiagCode code, SourceLoc loc, std::string message);
  void warning(DiagCode code, SourceLoc loc, std::string message);

  const std::vector<Diagnostic>& all() const { return diagnostics_; }
  int error_count() const { return errors_; }
  bool has_errors() const { return errors_ > 0; }
  int errors_left_out() const { return errors_left_out_; }
  int warnings_left_out() const { return warnings_left_out_; }
  // Counts diagnostics that were not kept (another list's, copied into this one) in the note.
  void leave_out(int errors, int warnings, SourceLoc loc);

 private:
  void add(Severity severity, DiagCode code, SourceLoc loc, std::string message);

  std::vector<Diagnostic> diagnostics_;
  int errors_ = 0;
  int errors_left_out_ = 0;
  int warnings_left_out_ = 0;
};

// "FILE(LINE) : error C3001: message" alone.
std::string format_diagnostic(const Diagnostic& d, const std::vector<SourceFile>& files);
// Every diagnostic with its source line and caret, each ending in a newline.
std::string format_listing(const std::vector<Diagnostic>& diagnostics,
                           const std::vector<SourceFile>& files);

}  // namespace cg
