// The preprocessor: source text and an include resolver in, one expanded text and its
// source map out. Directives are read by lines (a backslash before the newline joins
// lines); macros expand by token with the usual "a macro does not expand inside its own
// expansion" rule. Comments become spaces. Every limit below stops a hostile source with
// a diagnostic rather than a hang or an unbounded buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cg/front_end/diagnostics.h"
#include "platform/cg/front_end/source_map.h"
#include "platform/files/bounded_read.h"

namespace cg {

// What an `#include "name"` found: the file's resolved name and whole text, nothing
// (kMissing), or a file that is there but cannot or may not be read (kRefused, with the
// reason naming it).
struct IncludedText {
  files::ReadStatus status = files::ReadStatus::kMissing;
  std::string name;
  std::string text;
  std::string problem;
};

// Finds the text of `#include "name"`. Relative names are looked up beside the including
// file first. A text longer than `max_bytes` is refused, unread where it is a file.
class IncludeResolver {
 public:
  virtual ~IncludeResolver() = default;
  virtual IncludedText resolve(std::string_view including_file, std::string_view name,
                               std::uint64_t max_bytes) const = 0;
};

// Reads files from disk: beside the including file, then in each search directory. The
// first place that holds anything decides: a directory or FIFO there is refused, not
// passed over.
class FileIncludeResolver final : public IncludeResolver {
 public:
  explicit FileIncludeResolver(std::vector<std::string> search_dirs = {})
      : search_dirs_(std::move(search_dirs)) {}
  IncludedText resolve(std::string_view including_file, std::string_view name,
                       std::uint64_t max_bytes) const override;

 private:
  std::vector<std::string> search_dirs_;
};

// A fixed set of named texts (tests, the fuzzer, programs given from memory).
class MemoryIncludeResolver final : public IncludeResolver {
 public:
  void add(std::string name, std::string text);
  IncludedText resolve(std::string_view including_file, std::string_view name,
                       std::uint64_t max_bytes) const override;

 private:
  std::vector<std::pair<std::string, std::string>> files_;
};

// `-DNAME` (value "1") or `-DNAME=VALUE`.
struct Define {
  std::string name;
  std::string value = "1";
};

// Nested #include beyond this is almost certainly a cycle the guard macros missed; real
// shaders nest two or three deep.
constexpr int kMaxIncludeDepth = 32;
// A macro may expand to macros, which may expand...; past this depth the definition is
// recursive in a way the painted-blue rule cannot see (through arguments).
constexpr int kMaxExpansionDepth = 64;
// The expanded text must stay a size a shader can have; an exponential macro (each level
// doubling its argument) reaches this in a few dozen lines.
constexpr std::size_t kMaxExpandedBytes = 4u << 20;
// #if nesting beyond this is not a shader; bounds the conditional stack.
constexpr int kMaxConditionalDepth = 64;
// Parameters of one function-like macro.
constexpr int kMaxMacroParams = 64;
// A source file, main or included, longer than the expanded text may be cannot be a
// shader; it is refused before it is read.
constexpr std::size_t kMaxSourceBytes = kMaxExpandedBytes;
// Every #include one compile may follow, and the bytes they may bring in all told. Real
// shaders include a handful of small files; a file including the next one twice, thirty
// deep, would otherwise mean 2^30 includes, and guards do not stop it (each include
// still reads and scans the file).
constexpr int kMaxIncludes = 256;
constexpr std::size_t kMaxIncludedBytes = 8u << 20;

struct PreprocessResult {
  std::string text;
  SourceMap map;
  std::vector<SourceFile> files;  // index 0 is the main file; SourceLoc::file indexes this
};

PreprocessResult preprocess(std::string_view source, std::string file_name,
                            const IncludeResolver& includes, const std::vector<Define>& defines,
                            DiagnosticList& diagnostics);

}  // namespace cg
