// The companion tool's subcommands. Each takes the arguments after its own name and
// returns the process exit status; each lives in its own file.
#pragma once

#include <string>

namespace tool {

int texture_command(int argc, char** argv);
int compile_command(int argc, char** argv);
int eval_command(int argc, char** argv);
int snapshot_command(int argc, char** argv);
int bench_command(int argc, char** argv);
int check_command(int argc, char** argv);
int probe_command(int argc, char** argv);
int watch_command(int argc, char** argv);

// check_command's work on the working directory: prints what it finds, returns its status.
int check_folder();

// Says what was wrong with the command line and the command's synopsis; returns 2.
int usage_error(const char* command, const std::string& error);

}  // namespace tool
