// A shader file's read and compile started on a helper thread, so that it runs while the
// caller compiles another. The next cgCreateProgramFromFile on the same context with the
// same file, profile, entry and arguments takes the result, waiting for it if need be, and
// records it as its own compile would have been, at its own place in the caller's order:
// the same program or failure, listing, error state and standard error text.
#pragma once

#include "platform/cg/cg.h"

namespace cg::runtime {

// Starts the compile where the process may use a CPU more than the attached device's
// drawing threads (the caller's among them); otherwise does nothing, and the later call
// compiles as usual. One compile is ahead at a time: a newer one replaces one not yet taken.
void compile_file_ahead(CGcontext context, const char* file, CGprofile profile, const char* entry,
                        const char** args);

// The same, whatever the CPUs: for tests of the hand-over.
void compile_file_ahead_always(CGcontext context, const char* file, CGprofile profile, const char* entry,
                               const char** args);

}  // namespace cg::runtime
