// glimmerbox-tool check [--dir DIR]: every check a frame makes on a data directory, made
// once without running frames. Each problem is printed on standard output, in the
// compiler's `file(line) : error` form where a line is known and as the frame's own
// explanation otherwise; the status is 1 when there is any.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "offscreen_device/offscreen_device.h"
#include "platform/cg/back_end/compile.h"
#include "platform/cg/cgD3D9.h"
#include "platform/cg/front_end/preprocess.h"
#include "platform/d3dx/texture_loaders.h"
#include "platform/files/bounded_read.h"
#include "render/frame_contract.h"
#include "render/graphics_objects.h"
#include "render/shader_program_set.h"
#include "scene/geometry.h"

namespace tool {
namespace {

std::size_t error_lines(const std::string& listing) {
  std::size_t count = 0;
  for (std::size_t at = listing.find(" : error "); at != std::string::npos; at = listing.find(" : error ", at + 1))
    ++count;
  return count;
}

// Compiles `file` as the frame does and prints its listing (warnings too); the program's
// handle in `context`, or null when it does not compile.
CGprogram compile_as_the_frame_does(CGcontext context, const char* file, CGprofile profile, std::size_t* problems) {
  std::string source;
  if (files::ReadResult read = files::read_bounded(file, cg::kMaxSourceBytes, source); !read.ok()) {
    std::printf("%s : error C0000: %s\n", file, read.problem.c_str());
    ++*problems;
    return nullptr;
  }
  const cg::CompileOutcome outcome = cg::compile_program(source, file, profile, render::kEntry, {});
  std::fputs(outcome.listing.c_str(), stdout);
  if (!outcome.program) {
    *problems += std::max<std::size_t>(1, error_lines(outcome.listing));
    return nullptr;
  }
  // The same source again through the runtime, for the handles the frame's checks read.
  return cgCreateProgram(context, CG_SOURCE, source.c_str(), profile, render::kEntry, nullptr);
}

}  // namespace

int check_command(int argc, char** argv) {
  std::string dir = ".";
  for (int i = 0; i < argc; ++i) {
    std::string error;
    if (std::string(argv[i]) != "--dir") return usage_error("check", unknown_option(argv[i]));
    if (!take_value(argc, argv, &i, "a directory", &dir, &error)) return usage_error("check", error);
  }
  if (chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, "error: cannot enter '%s': %s\n", dir.c_str(), std::strerror(errno));
    return 1;
  }
  return check_folder();
}

int check_folder() {
  offscreen::Device screen;
  offscreen::DeviceOptions options;
  options.style = 0;  // never shown
  std::string error;
  if (!screen.open(options, &error)) {
    std::fprintf(stderr, "error: %s\n", error.c_str());
    return 1;
  }
  // The pictures first, as start-up loads them: the samplers are then bound to them as
  // the frame binds them. Their problems are printed last, as before.
  std::vector<std::string> picture_problems;
  IDirect3DBaseTexture9* textures[3] = {};
  const char* const pictures[3] = {render::kImageFile, render::kBackgroundFile, render::kCubeMapFile};
  for (int i = 0; i < 3; ++i) {
    HRESULT loaded;
    if (pictures[i] == render::kCubeMapFile) {
      IDirect3DCubeTexture9* cube = nullptr;
      loaded = D3DXCreateCubeTextureFromFileA(screen.device(), pictures[i], &cube);
      textures[i] = cube;
    } else {
      IDirect3DTexture9* flat = nullptr;
      loaded = D3DXCreateTextureFromFileA(screen.device(), pictures[i], &flat);
      textures[i] = flat;
    }
    if (loaded != D3D_OK)
      picture_problems.push_back(std::string(pictures[i]) + " cannot be loaded: " + d3dx::last_load_error());
  }
  auto texture_of = [&](const char* picture) -> IDirect3DBaseTexture9* {
    for (int i = 0; i < 3; ++i)
      if (pictures[i] == picture) return textures[i];
    return nullptr;
  };

  cgD3D9SetDevice(screen.device());
  std::size_t problems = 0;
  CGcontext context = cgCreateContext();
  CGprogram vertex =
      compile_as_the_frame_does(context, render::kVertexShaderFile, cgD3D9GetLatestVertexProfile(), &problems);
  CGprogram pixel =
      compile_as_the_frame_does(context, render::kPixelShaderFile, cgD3D9GetLatestPixelProfile(), &problems);
  if (pixel) cgD3D9LoadProgram(pixel, CG_TRUE, 0);

  const scene::Declaration layout = scene::declaration();
  std::vector<render::ContractProblem> found;
  for (const auto& some : {render::vertex_layout_problems(vertex, layout.data()), render::uniform_problems(vertex)})
    found.insert(found.end(), some.begin(), some.end());
  for (const render::SamplerNeed& need : render::kPixelSamplers) {
    const render::SamplerBinding bound =
        render::bind_sampler(pixel, need.name, cgGetNamedParameter(pixel, need.name), texture_of(need.picture));
    if (bound.has_problem) found.push_back(bound.problem);
  }
  for (const render::ContractProblem& p : render::link_problems(vertex, pixel)) found.push_back(p);
  for (const render::ContractProblem& p : found) std::printf("%s\n", p.text.c_str());
  problems += found.size();
  cgDestroyContext(context);
  cgD3D9SetDevice(nullptr);
  for (IDirect3DBaseTexture9* texture : textures)
    if (texture) texture->Release();
  for (const std::string& line : picture_problems) std::printf("%s\n", line.c_str());
  problems += picture_problems.size();

  if (problems == 0) {
    std::printf("all is well: both programs compile, match the frame and each other, and the pictures load\n");
    return 0;
  }
  std::printf("%zu problem%s\n", problems, problems == 1 ? "" : "s");
  return 1;
}

}  // namespace tool
