// The compile behind cgCreateProgram and cgCreateProgramFromFile without the bookkeeping:
// arguments to options, source to outcome, and for a file the reads until what was read
// is one saved state of it. None of it touches the runtime's tables or error state, so it
// may run on any thread; recording the outcome is the caller's.
#pragma once

#include <memory>
#include <string>

#include "platform/cg/back_end/compile.h"
#include "platform/cg/runtime/settled_source.h"
#include "platform/files/save_watch.h"

namespace d3d9 {
struct ShaderProgram;
}

namespace cg::runtime {

// The outcome carries the listing either way; an argument error is a listing too.
CompileOutcome compile_source(const std::string& source, const std::string& file_name, CGprofile profile,
                              const char* entry, const char** args);

struct FileCompile {
  SourceRead read;          // the last read; when !read.ok the outcome is empty
  CompileOutcome outcome;
  // The device's form of the program, when made along with the compile (null otherwise:
  // the load makes it).
  std::shared_ptr<const d3d9::ShaderProgram> device_form;
};

// A read of a file with what the save watch knew of it just before.
struct WatchedRead {
  files::SaveState before;
  SourceRead read;
};
WatchedRead read_watched(const char* file);

// Reads and compiles a settled state of `file` (see files/save_watch.h): the file once it
// is settled, waiting for that within a frame's budget, or else the text it had when it
// was last settled, so a failure is only ever one of a file its writer had finished.
// Where the directory cannot be watched, says so once on stderr and judges the reads by
// the file's time stamps instead (see settled_source.h). `first`, when given, is a read
// of the file made just before, taken as the first try's when nothing happened since.
FileCompile compile_settled_file(const char* file, CGprofile profile, const char* entry, const char** args,
                                 WatchedRead* first = nullptr);

// Makes the device's form of a compiled program now rather than at its load.
void add_device_form(FileCompile* compiled);

// A compile of `file` that compile_file_ahead started for `context` with equal arguments,
// waited for: true and its result in `out`, or false when there is none (then nothing
// changed). A compile started but not yet begun runs here on the caller instead.
bool take_compile_ahead(CGcontext context, const char* file, CGprofile profile, const char* entry,
                        const char** args, FileCompile* out);

// True while compile_file_ahead's compile for `context` waits to be taken.
bool compile_ahead_pending(CGcontext context);

// Forgets what compile_file_ahead started for `context`, when its context goes.
void drop_compile_ahead(CGcontext context);

}  // namespace cg::runtime
