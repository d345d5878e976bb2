// The arguments `compile` and `eval` share (FILE, --profile, --entry, -D, -I), their
// parser, and the parameter listing both print.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "platform/cg/back_end/compile.h"

namespace tool {

struct ShaderArguments {
  std::string file;
  CGprofile profile = CG_PROFILE_UNKNOWN;
  std::string entry = "main";
  cg::CompileOptions options;
  std::string dump;
  // eval only
  std::vector<std::string> inputs;    // SEMANTIC=x,y,z,w
  std::vector<std::string> uniforms;  // NAME=v,v,...
  std::vector<std::string> textures;  // NAME=PICTURE
};

bool parse_shader_arguments(int argc, char** argv, ShaderArguments* out, std::string* error);
// Parses the arguments and reads the source file, reporting a failure on standard error
// (with `command`'s synopsis after a bad argument). Returns 0 when both succeeded, else the
// exit status.
int load_shader_source(int argc, char** argv, const char* command, ShaderArguments* args, std::string* source);
void print_parameters(const cg::DeviceProgram& program, FILE* out);

}  // namespace tool
