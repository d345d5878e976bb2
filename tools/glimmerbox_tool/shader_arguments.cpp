// Shared argument handling of the shader commands.
#include "shader_arguments.h"

#include <cstring>

#include "command_line.h"
#include "commands.h"
#include "platform/cg/cgD3D9.h"
#include "platform/cg/front_end/preprocess.h"
#include "platform/files/bounded_read.h"

namespace tool {

// Fills `out` as it goes, so after a false return it may hold part of the arguments. Options may
// stand before or after FILE, and a repeated --profile, --entry or --dump replaces the earlier
// one.
bool parse_shader_arguments(int argc, char** argv, ShaderArguments* out, std::string* error) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // Captures `i` by reference, so take_value works on the loop's own position.
    auto value = [&](const char* what, std::string* v) { return take_value(argc, argv, &i, what, v, error); };
    std::string v;
    if (a == "--profile") {
      if (!value("a profile", &v)) return false;
      out->profile = cgGetProfile(v.c_str());
      if (out->profile == CG_PROFILE_UNKNOWN) {
        *error = "unknown profile '" + v + "' (vs_3_0, ps_3_0, vs_2_0, ps_2_0)";
        return false;
      }
    } else if (a == "--entry") {
      if (!value("a function name", &out->entry)) return false;
    } else if (a == "--dump") {
      if (!value("a stage name", &out->dump)) return false;
      if (out->dump != "tokens" && out->dump != "preprocessed" && out->dump != "tree" && out->dump != "lowered" &&
          out->dump != "optimised" && out->dump != "scheduled" && out->dump != "fast" && out->dump != "jit") {
        *error = "--dump takes tokens, preprocessed, tree, lowered, optimised, scheduled, fast or jit, not '" + out->dump + "'";
        return false;
      }
    } else if (a == "--in") {
      if (!value("SEMANTIC=x[,y[,z[,w]]]", &v)) return false;
      out->inputs.push_back(v);
    } else if (a == "--uniform") {
      if (!value("NAME=v,v,...", &v)) return false;
      out->uniforms.push_back(v);
    } else if (a == "--texture") {
      if (!value("NAME=PICTURE", &v)) return false;
      out->textures.push_back(v);
    } else if (a == "-I") {
      if (!value("a directory", &v)) return false;
      out->options.include_dirs.push_back(v);
    } else if (a.rfind("-I", 0) == 0) {
      // Takes the joined form, "-Iinclude". The exact "-I" has to be tested before this prefix, or
      // it would add an empty directory here.
      out->options.include_dirs.push_back(a.substr(2));
    } else if (a.rfind("-D", 0) == 0 && a.size() > 2) {
      cg::Define d;
      std::size_t eq = a.find('=');
      // The first '=' splits name from value: in "-DSIZE=4" it is at position 6, so the name is
      // the 4 characters from position 2, "SIZE", and the value is "4". Without '=' the name runs
      // to the end and the value keeps its default.
      d.name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (eq != std::string::npos) d.value = a.substr(eq + 1);
      out->options.defines.push_back(d);
    } else if (!a.empty() && a[0] == '-') {
      *error = unknown_option(a);
      return false;
    } else if (out->file.empty()) {
      out->file = a;
    } else {
      *error = "more than one FILE given";
      return false;
    }
  }
  if (out->file.empty()) {
    *error = "no FILE given";
    return false;
  }
  // An unknown name was already refused in the loop, so this value can only be the default left by
  // a missing --profile.
  if (out->profile == CG_PROFILE_UNKNOWN) {
    *error = "no --profile given";
    return false;
  }
  return true;
}

// A bad argument goes through usage_error, while an unreadable file gives status 1 with a message
// in the form of a compiler error. `source` is read only after the arguments have passed.
int load_shader_source(int argc, char** argv, const char* command, ShaderArguments* args, std::string* source) {
  std::string error;
  if (!parse_shader_arguments(argc, argv, args, &error)) return usage_error(command, error);
  if (files::ReadResult read = files::read_bounded(args->file, cg::kMaxSourceBytes, *source); !read.ok()) {
    std::fprintf(stderr, "%s : error C0000: %s\n", args->file.c_str(), read.problem.c_str());
    return 1;
  }
  return 0;
}

void print_parameters(const cg::DeviceProgram& program, FILE* out) {
  for (const cg::ProgramParameter& p : program.parameters) {
    std::string where;
    if (p.variability == CG_UNIFORM) {
      // A uniform without a register prints "-" in place of its register.
      if (p.resource_index < 0)
        where = "-";
      else
        where = (p.resource == CG_TEXUNIT0 ? "s" : "c") + std::to_string(p.resource_index);
    } else {
      where = (p.direction == CG_OUT ? "out " : "in ") + p.semantic;
    }
    std::string type = cgGetTypeString(p.type);
    DWORD size = cgD3D9TypeToSize(p.type);
    // An array is listed by its element type, and its size is the element's times the count: an
    // element size of 4 in an array of 3 gives 12.
    if (p.array_size > 0) {
      type = std::string(cgGetTypeString(p.element_type)) + "[" + std::to_string(p.array_size) + "]";
      size = cgD3D9TypeToSize(p.element_type) * static_cast<DWORD>(p.array_size);
    }
    std::fprintf(out, "%s %s %u %s\n", p.name.c_str(), type.c_str(), static_cast<unsigned>(size), where.c_str());
  }
}

}  // namespace tool
