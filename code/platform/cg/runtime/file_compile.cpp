#include "platform/cg/runtime/file_compile.h"

#include <chrono>
#include <optional>

#include "platform/d3d9/program_forms.h"

namespace cg::runtime {
namespace {

// A failed compile of a file changed this recently may be of a save in progress.
constexpr std::chrono::milliseconds kRecentChange{100};
constexpr std::chrono::milliseconds kRecentEmptying{1000};
// The frame compiles two files; waiting for both stays under a quarter of a second.
constexpr std::chrono::milliseconds kSettleBudget{120};

}  // namespace

CompileOutcome compile_source(const std::string& source, const std::string& file_name, CGprofile profile,
                              const char* entry, const char** args) {
  CompileOptions options;
  std::string arg_error;
  cg::CompileOutcome outcome;
  if (!parse_compile_args(args, &options, &arg_error)) {
    outcome.listing = file_name + " : error C0000: " + arg_error + "\n";
    return outcome;
  }
  // Every call compiles from source: the program rebuilds its shaders each frame by
  // design, and nothing is kept between frames.
  return compile_program(source, file_name, profile, entry ? entry : "main", options);
}

FileCompile compile_settled_file(const char* file, CGprofile profile, const char* entry, const char** args,
                                 SourceRead* first) {
  // A read that saw the file change, or a failure on a file changed just now, may be of
  // a save in progress: read it again after its next change (a save completed), or once
  // it has been still (then a failure is the saved program's). Only a settled file's
  // failure, or the last try once the budget is spent, is reported.
  const auto deadline = std::chrono::steady_clock::now() + kSettleBudget;
  FileCompile result;
  // The state of the file last found still. Stillness speaks only for that state: the wait
  // judges a read's state by its age before it looks again, so a state read just before a
  // save began can be "still" while the file is already half rewritten.
  std::optional<FileStamp> still;
  for (;;) {
    result.read = first ? std::move(*first) : read_source(file);
    first = nullptr;
    result.outcome = cg::CompileOutcome{};
    if (result.read.ok) result.outcome = compile_source(result.read.text, file, profile, entry, args);
    const SourceRead& read = result.read;
    const bool trusted = !read.changed_while_read;
    if (trusted && result.outcome.program) break;
    // A truncating save leaves the file empty until its writer runs again, which on a
    // busy or CPU-throttled machine can be longer than the still time, or even than a
    // tenth of a second: a fresh empty file is not settled, and fresh for longer.
    const bool empty = read.ok && read.text.empty();
    const bool settled = still && *still == read.stamp;
    if (trusted &&
        ((settled && !empty) || !changed_recently(file, empty ? kRecentEmptying : kRecentChange)))
      break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    // A fresh empty file already found still is waited on until it changes: another wait
    // for stillness would end at once, and the loop would reread and recompile it as fast
    // as it can, taking the CPU from the writer it is waiting for.
    if (wait_for_change(file, read.stamp, deadline, !(settled && empty)) == Wait::kStill) still = read.stamp;
  }
  return result;
}

void add_device_form(FileCompile* compiled) {
  if (!compiled->outcome.program) return;
  const CompiledProgram& p = *compiled->outcome.program;
  compiled->device_form = d3d9::make_program_form(
      p.tokens.data(), p.program.limits.vertex ? d3d9::ShaderKind::kVertex : d3d9::ShaderKind::kPixel);
}

}  // namespace cg::runtime
