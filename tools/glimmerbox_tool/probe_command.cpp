// glimmerbox-tool probe [--dir DIR] [--frames N] --pixel X,Y: runs N frames offscreen and
// prints what the device computed at one pixel of frame N, draw by draw as they covered
// it: the pixel stage's inputs as interpolated, the constants and samplers it read, its
// outputs, and what the merge stored; then the pixel in the back buffer. The device's
// pixel probe (pipeline/pixel_probe.h) records it; names come from compiling the frame's
// pixel file again, and are given only when that gives the very program the device ran.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "failure_tally.h"
#include "frame_options.h"
#include "main/graphics.h"
#include "offscreen_program.h"
#include "platform/cg/back_end/compile.h"
#include "platform/cg/front_end/preprocess.h"
#include "platform/cg/cgD3D9.h"
#include "platform/d3d9/device_control.h"
#include "platform/d3d9/pipeline/pixel_probe.h"
#include "platform/d3d9/shader/executor.h"
#include "platform/d3d9/shader/names.h"
#include "platform/files/bounded_read.h"
#include "render/graphics_objects.h"
#include "render/shader_program_set.h"

namespace tool {
namespace {

using d3d9::ProbedPixel;

// The pixel file's parameters by register, when compiling it again gives the program the
// device ran (the file may have changed, or not compile).
struct Names {
  // Keyed by register number so that print_program_stage can look up each register it prints. A
  // register without an entry is printed without a name.
  std::map<unsigned, std::string> constants;  // c# -> "name" or "name[row]"
  std::map<unsigned, std::string> samplers;   // s# -> name
  // Keys are upper case and end in a digit, the form semantic_of builds for the device's inputs.
  // Both sides must keep to that form or the lookup misses.
  std::map<std::string, std::string> inputs;  // "TEXCOORD1" -> name
  // Set only after the token comparison in names_for succeeds, so false also means that the three
  // maps are empty.
  bool known = false;
};

// Changes a to z only, whatever the locale, so that a semantic spelt in lower case in the source
// matches the device's spelling.
std::string upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  return text;
}

// The index is written even when it is 0, so a usage named "texcoord" with index 0 gives
// "TEXCOORD0".
std::string semantic_of(const d3d9::ShaderInput& input) {
  return upper(d3d9::usage_name(input.usage)) + std::to_string(input.usage_index);
}

// Reads and compiles the pixel file afresh on each call. A file that cannot be read, does not
// compile or gives other tokens is no error here: the result is simply an empty Names with `known`
// false.
Names names_for(const d3d9::ShaderProgram& program) {
  Names names;
  std::string source;
  if (!files::read_bounded(render::kPixelShaderFile, cg::kMaxSourceBytes, source).ok()) return names;
  const cg::CompileOutcome outcome =
      cg::compile_program(source, render::kPixelShaderFile, cgD3D9GetLatestPixelProfile(), render::kEntry, {});
  if (!outcome.program) return names;
  const std::vector<std::uint32_t>& tokens = outcome.program->tokens;
  // The sizes are compared first because this form of std::equal walks the second range for the
  // length of the first, and would run past the end of a shorter program. Equal tokens mean that
  // the register numbers found by this compile hold for the program the device ran.
  if (tokens.size() != program.tokens.size() || !std::equal(tokens.begin(), tokens.end(), program.tokens.begin()))
    return names;
  names.known = true;
  for (const cg::ProgramParameter& p : outcome.program->program.parameters) {
    if (p.variability == CG_VARYING && p.direction == CG_IN && !p.semantic.empty()) {
      std::string semantic = upper(p.semantic);
      // A semantic written without an index stands for index 0, so "COLOR" becomes "COLOR0", as
      // semantic_of writes it. The test for an empty semantic above is what allows back() here.
      if (semantic.back() < '0' || semantic.back() > '9') semantic += '0';
      names.inputs[semantic] = p.name;
    }
    // A negative index marks a uniform without a register. Cast to unsigned it would become a huge
    // key, so it is passed over.
    if (p.variability != CG_UNIFORM || p.resource_index < 0) continue;
    if (p.resource == CG_TEXUNIT0) {
      names.samplers[unsigned(p.resource_index)] = p.name;
    } else if (p.resource == CG_C) {
      // A parameter that spans several registers gets one entry for each: three registers from c4
      // give "name[0]" for c4, "name[1]" for c5 and "name[2]" for c6. A single register keeps the
      // plain name.
      for (int r = 0; r < p.register_count; ++r)
        names.constants[unsigned(p.resource_index + r)] =
            p.register_count > 1 ? p.name + "[" + std::to_string(r) + "]" : p.name;
    }
  }
  return names;
}

// The float constant registers the program reads, and whether any read is indexed.
std::set<unsigned> constants_read(const d3d9::ShaderProgram& program, bool* indexed) {
  // A set, so a register read by several instructions is listed once and the listing comes out in
  // ascending order.
  std::set<unsigned> read;
  *indexed = false;
  for (const d3d9::DecodedInstruction& ins : program.decoded.instructions) {
    for (unsigned s = 0; s < ins.source_count; ++s) {
      if (ins.src[s].type != d3d9::RegisterType::kConst) continue;
      // An indexed read reaches a register chosen while the program runs, so only the register
      // named in the instruction can be recorded. The flag lets the caller say so in its heading.
      if (ins.src[s].relative) *indexed = true;
      read.insert(ins.src[s].index);
    }
  }
  return read;
}

// `v` must point at four floats. Nine significant digits are enough to tell any two floats apart,
// so a printed value can be traced back to the exact one the device held.
void print4(const char* label, const float* v) {
  std::printf("    %-28s %.9g %.9g %.9g %.9g\n", label, v[0], v[1], v[2], v[3]);
}

std::string filter_name(DWORD filter) {
  switch (filter) {
    case D3DTEXF_NONE: return "none";
    case D3DTEXF_POINT: return "point";
    case D3DTEXF_LINEAR: return "linear";
    case D3DTEXF_ANISOTROPIC: return "anisotropic";
    // A value outside the list is printed as its number, so an unusual state still shows up in the
    // output.
    default: return std::to_string(filter);
  }
}

std::string address_name(DWORD mode) {
  switch (mode) {
    case D3DTADDRESS_WRAP: return "wrap";
    case D3DTADDRESS_MIRROR: return "mirror";
    case D3DTADDRESS_CLAMP: return "clamp";
    case D3DTADDRESS_BORDER: return "border";
    case D3DTADDRESS_MIRRORONCE: return "mirroronce";
    default: return std::to_string(mode);
  }
}

std::string format_name(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8: return "A8R8G8B8";
    case D3DFMT_X8R8G8B8: return "X8R8G8B8";
    case D3DFMT_R5G6B5: return "R5G6B5";
    case D3DFMT_DXT1: return "DXT1";
    case D3DFMT_DXT3: return "DXT3";
    case D3DFMT_DXT5: return "DXT5";
    default: return "format " + std::to_string(static_cast<unsigned>(format));
  }
}

// An empty `name` leaves out the quoted name and a null `declared` leaves out the declared type,
// which is how the fixed-function stages call it.
void print_sampler(unsigned index, const d3d9::SamplerSetup& s, const std::string& name, const char* declared) {
  std::printf("    s%u%s%s%s: ", index, name.empty() ? "" : (" '" + name + "'").c_str(), declared ? ", declared " : "",
              declared ? declared : "");
  // Has to come before the texture is asked for its level and format, as those calls go through
  // this pointer.
  if (!s.texture) {
    std::printf("nothing bound (reads 0, 0, 0, 1)\n");
    return;
  }
  const d3d9::StoredLevel& top = s.texture->level(0, 0);
  std::printf("%s %s %ux%u, %u level%s; min %s mag %s mip %s; address %s %s %s\n", s.cube ? "cube" : "2-D",
              format_name(s.texture->format().format).c_str(), top.width, top.height, s.texture->levels(),
              s.texture->levels() == 1 ? "" : "s", filter_name(s.min).c_str(), filter_name(s.mag).c_str(),
              filter_name(s.mip).c_str(), address_name(s.address[0]).c_str(), address_name(s.address[1]).c_str(),
              address_name(s.address[2]).c_str());
}

std::string argument_name(DWORD argument) {
  // Indexed by the D3DTA_ source values, which run from 0 for DIFFUSE to 6 for CONSTANT, so the
  // order must not change. The select mask lets values up to 15 through, hence the bound test
  // before the lookup.
  static const char* const kNames[] = {"DIFFUSE", "CURRENT", "TEXTURE", "TFACTOR", "SPECULAR", "TEMP", "CONSTANT"};
  const DWORD which = argument & D3DTA_SELECTMASK;
  std::string name = which < 7 ? kNames[which] : std::to_string(which);
  // The two modifiers combine with the source: TEXTURE with both set gives "1-TEXTURE.a".
  if (argument & D3DTA_COMPLEMENT) name = "1-" + name;
  if (argument & D3DTA_ALPHAREPLICATE) name += ".a";
  return name;
}

std::string op_name(DWORD op) {
  switch (op) {
    case D3DTOP_DISABLE: return "DISABLE";
    case D3DTOP_SELECTARG1: return "SELECTARG1";
    case D3DTOP_SELECTARG2: return "SELECTARG2";
    case D3DTOP_MODULATE: return "MODULATE";
    case D3DTOP_MODULATE2X: return "MODULATE2X";
    case D3DTOP_MODULATE4X: return "MODULATE4X";
    case D3DTOP_ADD: return "ADD";
    // Operations outside the list appear by number, for example "op 8" for D3DTOP_ADDSIGNED.
    default: return "op " + std::to_string(op);
  }
}

// Needs a hit whose `program` is not null. Inputs and outputs lie in flat float arrays, four
// floats to a slot, and the program's own declarations say which slot belongs to which register.
void print_program_stage(const ProbedPixel& hit, const Names& names) {
  const d3d9::ShaderProgram& program = *hit.program;
  std::printf("  inputs, as interpolated:\n");
  for (const d3d9::ShaderInput& input : program.inputs) {
    std::string label;
    // Position and face are told apart by their source and get fixed labels; the other inputs are
    // named through their semantic.
    if (input.source == d3d9::ShaderInput::Source::kPosition) {
      label = "vPos";
    } else if (input.source == d3d9::ShaderInput::Source::kFace) {
      label = "vFace";
    } else {
      const std::string semantic = semantic_of(input);
      label = "v" + std::to_string(input.reg) + " " + semantic;
      if (auto it = names.inputs.find(semantic); it != names.inputs.end()) label += " '" + it->second + "'";
    }
    // Slot 2 takes elements 8 to 11, so it is printed only when at least 12 floats were recorded.
    // A slot beyond the recorded data is left out.
    if ((size_t(input.slot) + 1) * 4 <= hit.inputs.size()) print4(label.c_str(), &hit.inputs[size_t(input.slot) * 4]);
  }
  bool indexed = false;
  const std::set<unsigned> read = constants_read(program, &indexed);
  std::printf("  constants read%s:\n", indexed ? " (some indexed: each register the program names is shown)" : "");
  for (unsigned reg : read) {
    float value[4];
    std::string source = "set by the frame";
    std::memcpy(value, hit.constants->f[reg], sizeof value);
    // A constant defined inside the program takes precedence over the one set on the device, so
    // its value replaces the copy made above. The comma keeps both the copy and the new source
    // text under the one condition.
    for (const d3d9::ShaderFloatDef& def : program.float_defs)
      if (def.reg == reg) std::memcpy(value, def.value, sizeof value), source = "defined in the program";
    std::string label = "c" + std::to_string(reg);
    if (auto it = names.constants.find(reg); it != names.constants.end()) label += " '" + it->second + "'";
    label += " (" + source + ")";
    print4(label.c_str(), value);
  }
  if (read.empty()) std::printf("    none\n");
  std::printf("  samplers:\n");
  for (const d3d9::ShaderSampler& s : program.samplers) {
    // The sampler's register number, not its position in the program's list, finds both the name
    // and the recorded setup.
    auto it = names.samplers.find(s.index);
    print_sampler(s.index, hit.samplers[s.index], it == names.samplers.end() ? "" : it->second,
                  d3d9::sampler_type_name(s.type));
  }
  if (program.samplers.empty()) std::printf("    none\n");
  std::printf("  outputs:\n");
  for (const d3d9::ShaderOutput& output : program.outputs) {
    // Depth is recognised by its usage; whatever else the program writes is labelled as a colour
    // output with its usage index.
    const std::string label = output.usage == D3DDECLUSAGE_DEPTH ? "oDepth" : "oC" + std::to_string(output.usage_index);
    if ((size_t(output.slot) + 1) * 4 <= hit.outputs.size()) print4(label.c_str(), &hit.outputs[size_t(output.slot) * 4]);
  }
  // The outputs are printed even for a discarded pixel, so this line tells the reader that they
  // went no further.
  if (hit.killed) std::printf("    the program discarded the pixel (texkill)\n");
}

void print_fixed_stages(const ProbedPixel& hit) {
  std::printf("  inputs, as interpolated:\n");
  // Prints one slot of four floats, or nothing when the recorded inputs end before it.
  auto row = [&](unsigned slot, const char* label) {
    if ((size_t(slot) + 1) * 4 <= hit.inputs.size()) print4(label, &hit.inputs[size_t(slot) * 4]);
  };
  // A texture-only draw gets no colour rows, but its texture coordinates are still listed below.
  if (!hit.fixed_texture_only) {
    row(d3d9::kFixedDiffuseSlot, "diffuse");
    if (hit.fixed_specular) row(d3d9::kFixedSpecularSlot, "specular");
  }
  for (unsigned s = 0; s < hit.fixed.stage_count; ++s) {
    const std::string label = "texture coordinates " + std::to_string(s);
    // The coordinate slots follow one another from kFixedCoordSlot, one for each stage that ran.
    row(d3d9::kFixedCoordSlot + s, label.c_str());
  }
  std::printf("  texture stages:\n");
  for (unsigned s = 0; s < hit.fixed.stage_count; ++s) {
    const d3d9::StageSetup& stage = hit.fixed.stages[s];
    // Elements 1 and 2 of each argument array are the two operands shown; element 0 is not
    // printed.
    std::printf("    stage %u: colour %s(%s, %s), alpha %s(%s, %s)\n", s, op_name(stage.colour_op).c_str(),
                argument_name(stage.colour_arg[1]).c_str(), argument_name(stage.colour_arg[2]).c_str(),
                op_name(stage.alpha_op).c_str(), argument_name(stage.alpha_arg[1]).c_str(),
                argument_name(stage.alpha_arg[2]).c_str());
    print_sampler(s, hit.samplers[s], "", nullptr);
  }
  if (hit.fixed.stage_count == 0) std::printf("    none run: the diffuse colour\n");
}

// Leaves *x and *y untouched when it returns false. "12,34" gives 12 and 34, while "12", "12," and
// "12,34x" are refused.
bool parse_pixel(const char* text, int* x, int* y) {
  char* end = nullptr;
  const long a = std::strtol(text, &end, 10);
  if (end == text || *end != ',') return false;
  const char* second = end + 1;
  const long b = std::strtol(second, &end, 10);
  // The bounds are tested while the values are still long, so the casts to int below cannot lose
  // anything. A number too large for long is clamped by strtol and fails the same test.
  if (end == second || *end != 0 || a < 0 || b < 0 || a > 1 << 20 || b > 1 << 20) return false;
  *x = int(a), *y = int(b);
  return true;
}

}  // namespace

int probe_command(int argc, char** argv) {
  // -1 stands for "not given". parse_pixel refuses negative numbers, so testing x alone is enough
  // to find a missing --pixel.
  int x = -1, y = -1;
  // Collects what is not --pixel, in its original order, for the option parser shared by the frame
  // commands.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--pixel")) {
      std::string value, error;
      if (!take_value(argc, argv, &i, "X,Y", &value, &error)) return usage_error("probe", error);
      if (!parse_pixel(value.c_str(), &x, &y))
        return usage_error("probe", "--pixel takes X,Y, two whole numbers: '" + value + "'");
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (x < 0) return usage_error("probe", "--pixel X,Y is required");
  FrameOptions options;
  std::string error;
  if (!parse_frame_options(int(rest.size()), rest.data(), /*wants_out=*/false, &options, &error))
    return usage_error("probe", error);

  const FailureTally tally;
  if (!start_offscreen_program(options.dir, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  std::vector<std::uint32_t> back;
  int width = 0, height = 0;
  // Read here for the size alone, since the pixel can be checked only once the back buffer exists.
  // The pixels are read again after the last frame.
  d3d9::read_back_buffer(my_device, &back, &width, &height);
  if (x >= width || y >= height) {
    stop_offscreen_program();
    return usage_error("probe", "pixel " + std::to_string(x) + "," + std::to_string(y) + " is outside the " +
                                    std::to_string(width) + " x " + std::to_string(height) + " back buffer");
  }
  // Counts from 1, so it runs one frame fewer than asked: with --frames 3 two frames run here and
  // the third runs with the probe set.
  for (long n = 1; n < options.frames; ++n) run_frame();
  // The last frame may still be drawing after its Present; the probe is for frame N only.
  d3d9::finish_recorded_work(my_device);
  d3d9::set_pixel_probe(x, y);
  run_frame();
  d3d9::read_back_buffer(my_device, &back, &width, &height);
  const std::vector<ProbedPixel> hits = d3d9::take_probed_pixels();
  d3d9::clear_pixel_probe();
  const Screenshot shown = presented_frame();

  std::printf("pixel %d,%d of frame %ld: %zu draw%s covered it\n", x, y, options.frames, hits.size(),
              hits.size() == 1 ? "" : "s");
  // Points into `hits`, which is const and outlives it. Each stored hit replaces the one before,
  // so it ends at the last draw that wrote the pixel, or null if none did.
  const ProbedPixel* last_stored = nullptr;
  for (const ProbedPixel& hit : hits) {
    // A null program marks a draw that went through the fixed-function stages.
    if (hit.program) {
      std::printf("\ndraw %u: the cube, shaded by %s (face %s)\n", hit.draw, render::kPixelShaderFile,
                  hit.face > 0 ? "front" : "back");
      const Names names = names_for(*hit.program);
      if (!names.known)
        std::printf("  (%s no longer compiles to the program the device ran: registers are not named)\n",
                    render::kPixelShaderFile);
      print_program_stage(hit, names);
    } else {
      std::printf("\ndraw %u: the background, through the fixed-function texture stages\n", hit.draw);
      print_fixed_stages(hit);
    }
    print4("colour reaching the merge", hit.colour);
    std::printf("    %-28s %.9g (stored 0x%04X before)\n", "depth", hit.depth, hit.depth_before);
    if (hit.stored) {
      std::printf("  stored: 0x%08" PRIX32 " (was 0x%08" PRIX32 "), depth 0x%04X\n", hit.colour_after,
                  hit.colour_before, hit.depth_after);
      last_stored = &hit;
    } else {
      std::printf("  not stored: %s\n", hit.killed ? "discarded" : "it failed the depth or alpha test");
    }
  }
  // Rows are tightly packed: in a buffer 640 wide, pixel 10,2 is element 2 * 640 + 10 = 1290.
  const std::uint32_t final_colour = back[std::size_t(y) * width + x];
  std::printf("\nback buffer at %d,%d: 0x%08" PRIX32 " (r %u g %u b %u)\n", x, y, final_colour,
              (final_colour >> 16) & 0xFF, (final_colour >> 8) & 0xFF, final_colour & 0xFF);
  // Both comparisons below mask off the top byte, so a difference in alpha alone is not reported.
  if (last_stored == nullptr)
    std::printf("no draw stored it: the frame's clear\n");
  else if ((last_stored->colour_after & 0xFFFFFF) != (final_colour & 0xFFFFFF))
    std::printf("the last draw stored 0x%08" PRIX32 ", not what the back buffer holds\n", last_stored->colour_after);
  // The sizes are compared first because the index is built from the back buffer's width and would
  // pick another pixel, or none, in a picture of another size.
  if (shown.width == width && shown.height == height &&
      (shown.pixels[std::size_t(y) * width + x] & 0xFFFFFF) != (final_colour & 0xFFFFFF))
    std::printf("the window shows 0x%06" PRIX32 " there\n", shown.pixels[std::size_t(y) * width + x] & 0xFFFFFF);
  stop_offscreen_program();
  // A reported failure makes the status 1 even though the probe's output has been printed in full.
  return tally.report(stderr) ? 1 : 0;
}

}  // namespace tool
