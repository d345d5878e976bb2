// `eval FILE --profile P --entry E [--in SEMANTIC=x,y,z,w] [--uniform NAME=v,v,...]
// [--texture NAME=PICTURE]`: runs the compiled program once on the device's executor and
// prints each output as `SEMANTIC = x y z w`. Pictures are point-sampled with wrapping;
// a cube-map file is sampled by its faces.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/cg/cgD3D9.h"
#include "program_eval/program_eval.h"
#include "platform/d3dx/decoders.h"
#include "platform/d3dx/pixel_format.h"
#include "platform/files/bounded_read.h"
#include "shader_arguments.h"

namespace tool {
namespace {

// One picture in memory at its largest level. Every face is width * height * 4 floats, so the
// texel at column c of row r starts at (r * width + c) * 4. Six faces mean a cube map, both to the
// sampler below and to the check in eval_command.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::vector<float>> faces;  // RGBA floats, row 0 at the top
};

// Answers the executor's texture reads from the loaded pictures. eval_command fills the map before
// the program runs, and sample only reads it.
class PictureSampling final : public d3d9::TextureSampling {
 public:
  // Keyed by s register number, not by parameter name. A sampler with no entry here reads as 0, 0,
  // 0, 1.
  std::map<unsigned, Picture> pictures;

  // Each lane is one separate lookup. The result is stored component by component: component c of
  // a lane goes to rgba[c * lanes + lane], so with 4 lanes the green of lane 2 is at index 6. The
  // caller's buffer needs 4 * lanes floats.
  void sample(unsigned sampler, const d3d9::SampleRequest& request, float* rgba) const override {
    auto it = pictures.find(sampler);
    for (std::size_t lane = 0; lane < request.lanes; ++lane) {
      float out[4] = {0, 0, 0, 1};
      if (it != pictures.end()) {
        const Picture& p = it->second;
        // The second coordinate array may be null, in which case v is 0 and the lookup stays in
        // row 0. The first array must be there.
        float u = request.coord[0][lane], v = request.coord[1] ? request.coord[1][lane] : 0;
        std::size_t face = 0;
        // For a cube the three coordinates are a direction of any length, so coord[2] must be
        // there too. A flat picture skips this block and keeps face 0 with u and v as given.
        if (request.type == d3d9::SamplerType::kCube && p.faces.size() == 6) {
          float x = u, y = v, z = request.coord[2][lane];
          float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
          // Face order +x -x +y -y +z -z; (s, t) per face as the cube-map layout defines them.
          float s, t, m;
          // The axis with the largest magnitude picks the face, and ties go to x, then y. For (2,
          // 1, -1), x wins: face 0, m = 2, s = 1, t = -1.
          if (ax >= ay && ax >= az) face = x >= 0 ? 0 : 1, m = ax, s = x >= 0 ? -z : z, t = -y;
          else if (ay >= az) face = y >= 0 ? 2 : 3, m = ay, s = x, t = y >= 0 ? z : -z;
          else face = z >= 0 ? 4 : 5, m = az, s = z >= 0 ? x : -x, t = -y;
          // Dividing by the major axis brings s and t into -1 to 1, and this maps them to 0 to 1.
          // The example above gives u = (0.5 + 1) / 2 = 0.75 and v = (-0.5 + 1) / 2 = 0.25.
          u = (s / m + 1) / 2;
          v = (t / m + 1) / 2;
        }
        // Subtracting the floor repeats the picture for negative coordinates too: with n = 4, both
        // 1.75 and -0.25 give 0.75 and so index 3. A tiny negative c can round f up to exactly 1,
        // which would index one past the end, hence the minimum with n - 1.
        auto wrap = [](float c, std::uint32_t n) {
          float f = c - std::floor(c);
          return std::min<std::uint32_t>(static_cast<std::uint32_t>(f * static_cast<float>(n)), n - 1);
        };
        std::uint32_t col = wrap(u, p.width), row = wrap(v, p.height);
        // The minimum keeps the face index inside the list, and it relies on the picture having at
        // least one face.
        const float* texel = &p.faces[std::min(face, p.faces.size() - 1)][(std::size_t(row) * p.width + col) * 4];
        for (int c = 0; c < 4; ++c) out[c] = texel[c];
      }
      for (int c = 0; c < 4; ++c) rgba[c * request.lanes + lane] = out[c];
    }
  }
};

// Appends the comma-separated numbers of text to out. Empty text gives false, and a single comma
// at the end is accepted. On failure out may already hold the values before the bad one, so
// callers must drop it.
bool parse_floats(const std::string& text, std::vector<float>* out) {
  const char* p = text.c_str();
  while (*p) {
    char* end = nullptr;
    float v = std::strtof(p, &end);
    // strtof returns 0 and does not move when it finds no number. Without this test "1,,2" would
    // be read as 1, 0, 2.
    if (end == p) return false;
    out->push_back(v);
    p = end;
    if (*p == ',') ++p;
    else if (*p) return false;
  }
  return !out->empty();
}

// Cuts at the first '=', so the value may contain more of them, as a file name can. An empty name
// is refused, but an empty value passes and is left to the caller.
bool split(const std::string& arg, std::string* name, std::string* value) {
  std::size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *name = arg.substr(0, eq);
  *value = arg.substr(eq + 1);
  return true;
}

// Adds faces to the end of out, so the caller must pass a fresh Picture. On failure error holds
// the reason and out is untouched, since both failing steps come before the first write.
bool load_picture(const std::string& path, Picture* out, std::string* error) {
  const d3dx::DecodeLimits limits;
  std::vector<std::uint8_t> bytes;
  // The size limit that the decoder is given also bounds the read, so an oversized file is refused
  // before it is held in memory.
  if (files::ReadResult read = files::read_bounded(path, limits.max_file_bytes, bytes); !read.ok()) {
    *error = read.problem;
    return false;
  }
  d3dx::DecodeResult decoded = d3dx::decode_picture(bytes, limits);
  if (!decoded.ok()) {
    *error = path + ": " + (decoded.reason.empty() ? "not a picture" : decoded.reason);
    return false;
  }
  const d3dx::Image& image = decoded.image;
  out->width = image.width;
  out->height = image.height;
  // Only level 0 of each face is kept, so lookups never choose between mip levels. sample indexes
  // every face with the one width and height stored above.
  for (std::uint32_t face = 0; face < image.faces; ++face) {
    const d3dx::Surface& s = image.surface(face, 0);
    std::vector<std::uint8_t> bgra(std::size_t(s.width) * s.height * 4);
    d3dx::to_bgra8(image.format, s.bytes.data(), s.width, s.height, bgra.data());
    std::vector<float> rgba(bgra.size());
    // Swaps blue and red into RGBA order and scales each byte by 1/255, so 255 becomes 1 and 51
    // becomes 0.2.
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
      rgba[i + 0] = bgra[i + 2] / 255.0f;
      rgba[i + 1] = bgra[i + 1] / 255.0f;
      rgba[i + 2] = bgra[i + 0] / 255.0f;
      rgba[i + 3] = bgra[i + 3] / 255.0f;
    }
    out->faces.push_back(std::move(rgba));
  }
  return true;
}

// The result points into program.parameters and is good only while the program lives. Samplers are
// uniforms as well and can be returned, which lets the caller tell a sampler from an unknown name.
const cg::ProgramParameter* find_uniform(const cg::DeviceProgram& program, const std::string& name) {
  for (const cg::ProgramParameter& p : program.parameters)
    if (p.variability == CG_UNIFORM && p.name == name) return &p;
  return nullptr;
}

// How many numbers --uniform must give. An array counts its elements: a float4 takes 4 values, a
// float4[3] takes 4 * 3 = 12.
std::size_t floats_of(const cg::ProgramParameter& p) {
  if (p.array_size > 0) return std::size_t(cgD3D9TypeToSize(p.element_type)) * std::size_t(p.array_size);
  return cgD3D9TypeToSize(p.type);
}

std::string type_name(const cg::ProgramParameter& p) {
  if (p.array_size > 0) return std::string(cgGetTypeString(p.element_type)) + "[" + std::to_string(p.array_size) + "]";
  return cgGetTypeString(p.type);
}

// Compares the part before '=' exactly. The arguments have already been through split by the time
// this is asked, so each has a name.
bool named_in(const std::vector<std::string>& arguments, const std::string& name) {
  for (const std::string& a : arguments)
    if (a.substr(0, a.find('=')) == name) return true;
  return false;
}

// Compares the keys that cg::input_key makes of both names instead of their text, so spellings
// with the same key count as one input and give no needless warning.
bool input_given(const std::vector<std::string>& inputs, const std::string& semantic, bool vertex_program) {
  for (const std::string& a : inputs)
    if (cg::input_key(a.substr(0, a.find('=')), vertex_program) == cg::input_key(semantic, vertex_program))
      return true;
  return false;
}

// What the program reads but the command line does not give reads as the device's
// defaults; say so, since a forgotten input otherwise looks like a wrong result.
void warn_about_what_is_left_out(const cg::DeviceProgram& program, const ShaderArguments& args) {
  for (const cg::ProgramParameter& p : program.parameters) {
    // A parameter the program does not use cannot change the result, so leaving it out is not
    // worth a warning.
    if (!p.referenced) continue;
    if (p.variability == CG_VARYING && p.direction == CG_IN && !p.semantic.empty() &&
        !input_given(args.inputs, p.semantic, program.limits.vertex))
      std::fprintf(stderr, "warning: no --in for %s ('%s'); it reads as 0, 0, 0, 1\n", p.semantic.c_str(),
                   p.name.c_str());
    // A uniform with a default value is passed over, because it does not read as zeros.
    if (p.variability == CG_UNIFORM && p.resource == CG_C && p.default_value.empty() &&
        !named_in(args.uniforms, p.name))
      std::fprintf(stderr, "warning: no --uniform for '%s' (%s); it reads as zeros\n", p.name.c_str(),
                   type_name(p).c_str());
    if (p.variability == CG_UNIFORM && p.resource == CG_TEXUNIT0 && !named_in(args.textures, p.name))
      std::fprintf(stderr, "warning: no --texture for '%s' (%s); it samples as 0, 0, 0, 1\n", p.name.c_str(),
                   cgGetTypeString(p.type));
  }
}

}  // namespace

// Compiles, checks the arguments, loads the pictures, warns and then runs. Usage mistakes return
// 2, while a failed compile, picture load or run returns 1. Only the results go to standard
// output, so they can be piped apart from the messages.
int eval_command(int argc, char** argv) {
  ShaderArguments args;
  std::string source;
  if (int status = load_shader_source(argc, argv, "eval", &args, &source)) return status;
  std::string error;
  cg::CompileOutcome outcome = cg::compile_program(source, args.file, args.profile, args.entry, args.options);
  std::fputs(outcome.listing.c_str(), stderr);
  if (!outcome.program) return 1;

  // Every argument is checked before anything runs or is warned about: each mistake is
  // one message, and any of them is a usage error.
  const cg::DeviceProgram& program = outcome.program->program;
  std::vector<std::string> mistakes;
  std::vector<cg::EvalInput> inputs;
  for (const std::string& a : args.inputs) {
    std::string name, value;
    std::vector<float> v;
    // The order matters: split fills value before parse_floats reads it. More than four numbers
    // cannot fit one input register.
    if (!split(a, &name, &value) || !parse_floats(value, &v) || v.size() > 4) {
      mistakes.push_back("--in wants SEMANTIC=x[,y[,z[,w]]], not '" + a + "'");
      continue;
    }
    if (!cg::takes_input(*outcome.program, name)) {
      mistakes.push_back("--in " + name + ": the program has no input '" + name + "'");
      continue;
    }
    // Values not given keep these defaults: "5,6" becomes 5, 6, 0, 1.
    cg::EvalInput in{name, {0, 0, 0, 1}};
    for (std::size_t i = 0; i < v.size(); ++i) in.value[i] = v[i];
    inputs.push_back(in);
  }
  std::vector<cg::EvalUniform> uniforms;
  for (const std::string& a : args.uniforms) {
    std::string name, value;
    cg::EvalUniform u;
    if (!split(a, &name, &value) || !parse_floats(value, &u.floats)) {
      mistakes.push_back("--uniform wants NAME=v,v,..., not '" + a + "'");
      continue;
    }
    u.name = name;
    // The tests below go from unknown name to wrong kind to wrong count. The null test must stay
    // first, as the later ones read the parameter.
    const cg::ProgramParameter* parameter = find_uniform(program, name);
    if (parameter == nullptr) {
      mistakes.push_back("--uniform " + name + ": the program has no uniform '" + name + "'");
    } else if (parameter->resource != CG_C) {
      mistakes.push_back("--uniform " + name + ": '" + name + "' is a " + cgGetTypeString(parameter->type) +
                         "; give it a picture with --texture");
    } else if (u.floats.size() != floats_of(*parameter)) {
      mistakes.push_back("--uniform " + name + ": '" + name + "' is " + type_name(*parameter) + " and takes " +
                         std::to_string(floats_of(*parameter)) + " values, not " + std::to_string(u.floats.size()));
    } else {
      uniforms.push_back(u);
    }
  }
  // A checked --texture argument. Files are opened only once every argument has passed, and the
  // sampler pointer stays good because outcome lives to the end of the function.
  struct Binding {
    const cg::ProgramParameter* sampler;
    std::string path;
  };
  std::vector<Binding> bindings;
  for (const std::string& a : args.textures) {
    std::string name, path;
    if (!split(a, &name, &path)) {
      mistakes.push_back("--texture wants NAME=PICTURE, not '" + a + "'");
      continue;
    }
    const cg::ProgramParameter* sampler = nullptr;
    for (const cg::ProgramParameter& p : program.parameters)
      if (p.name == name && p.resource == CG_TEXUNIT0) sampler = &p;
    if (!sampler) {
      mistakes.push_back("--texture " + name + ": the program has no sampler '" + name + "'");
      continue;
    }
    bindings.push_back({sampler, path});
  }
  for (const std::string& m : mistakes) std::fprintf(stderr, "error: %s\n", m.c_str());
  if (!mistakes.empty()) return 2;

  PictureSampling sampling;
  for (const Binding& b : bindings) {
    // This also keeps a negative index from turning into a huge key in the unsigned cast below.
    // The file named for such a sampler is not opened.
    if (b.sampler->resource_index < 0) continue;  // never read
    Picture picture;
    if (!load_picture(b.path, &picture, &error)) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      return 1;
    }
    // sample takes its cube path only for a cube sampler with six faces, so a mismatched pair is
    // refused here as a usage error.
    const bool cube_sampler = b.sampler->type == CG_SAMPLERCUBE;
    const bool cube_picture = picture.faces.size() == 6;
    if (cube_sampler != cube_picture) {
      std::fprintf(stderr, "error: --texture %s: '%s' is a %s and '%s' is %s\n", b.sampler->name.c_str(),
                   b.sampler->name.c_str(), cgGetTypeString(b.sampler->type), b.path.c_str(),
                   cube_picture ? "a cube map" : "a flat picture");
      return 2;
    }
    // The executor names samplers by their s register in both kinds of program.
    sampling.pictures[static_cast<unsigned>(b.sampler->resource_index)] = std::move(picture);
  }
  warn_about_what_is_left_out(outcome.program->program, args);
  cg::EvalResult result;
  if (!cg::evaluate_program(*outcome.program, inputs, uniforms, &sampling, &result, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  // Nine significant digits are enough to read the same float back.
  for (const cg::EvalOutput& o : result.outputs)
    std::printf("%s = %.9g %.9g %.9g %.9g\n", o.semantic.c_str(), o.value[0], o.value[1], o.value[2], o.value[3]);
  // A discarded pixel still has its outputs printed first, and the status stays 0.
  if (result.killed) std::printf("discarded\n");
  return 0;
}

}  // namespace tool
