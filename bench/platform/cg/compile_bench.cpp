// Source to device program, per compile: the shipped shaders from scratch ("cold": front
// end, lowering, optimisation, allocation, encoding), the same with the device's own
// acceptance of the tokens, reading the file, and a 300-line shader spread over an include.
// Each reports `allocs`, the heap allocations per compile, counted by the operator new below.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "platform/cg/back_end/compile.h"
#include "platform/cg/runtime/settled_source.h"
#include "platform/d3d9/shader/executor.h"

// Every C++ allocation of the process passes here; the compiler and device make none with
// malloc directly, so this count is the whole of a compile's heap traffic. GCC sees the
// replaced delete's free() inlined beside a new and takes the pair for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  std::size_t a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// Allocations per iteration of the loop that follows its making.
class AllocationCount {
 public:
  AllocationCount() : start_(allocations.load()) {}
  void report(benchmark::State& state) const {
    if (state.iterations() == 0) return;
    state.counters["allocs"] = double(allocations.load() - start_) / double(state.iterations());
  }

 private:
  std::uint64_t start_;
};

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string& shipped(bool vertex) {
  static const std::string v = read(std::string(GLIMMER_SOURCE_DIR) + "/data/vertex_shader.cg");
  static const std::string p = read(std::string(GLIMMER_SOURCE_DIR) + "/data/pixel_shader.cg");
  return vertex ? v : p;
}

CGprofile profile(bool vertex) { return vertex ? CG_PROFILE_VS_3_0 : CG_PROFILE_PS_3_0; }

void BM_CompileCold(benchmark::State& state) {
  bool vertex = state.range(0) == 0;
  const std::string& source = shipped(vertex);
  cg::MemoryIncludeResolver none;
  AllocationCount count;
  for (auto _ : state) {
    cg::CompileOutcome out = cg::compile_program(source, vertex ? "vertex_shader.cg" : "pixel_shader.cg",
                                                 profile(vertex), "main", {}, &none);
    if (!out.program) state.SkipWithError(out.listing.c_str());
    benchmark::DoNotOptimize(out.program);
  }
  count.report(state);
  state.SetLabel(vertex ? "vertex_shader.cg" : "pixel_shader.cg");
}
BENCHMARK(BM_CompileCold)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The cold compile plus the device turning the tokens into its program, as
// cgD3D9LoadProgram makes it do every frame.
void BM_CompileAndCreateShader(benchmark::State& state) {
  bool vertex = state.range(0) == 0;
  const std::string& source = shipped(vertex);
  cg::MemoryIncludeResolver none;
  AllocationCount count;
  for (auto _ : state) {
    cg::CompileOutcome out = cg::compile_program(source, "shader.cg", profile(vertex), "main", {}, &none);
    std::string error;
    auto shader = d3d9::shader_compile(out.program->tokens.data(), out.program->tokens.size(),
                                       vertex ? d3d9::ShaderKind::kVertex : d3d9::ShaderKind::kPixel, &error);
    benchmark::DoNotOptimize(shader);
  }
  count.report(state);
  state.SetLabel(vertex ? "vertex_shader.cg" : "pixel_shader.cg");
}
BENCHMARK(BM_CompileAndCreateShader)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The file side of a frame's compile: open, size, read and the stamp check after, as
// cgCreateProgramFromFile reads each shader every frame. System calls, not bytes.
void BM_ReadSource(benchmark::State& state) {
  const std::string path = std::string(GLIMMER_SOURCE_DIR) + "/data/pixel_shader.cg";
  AllocationCount count;
  for (auto _ : state) {
    cg::runtime::SourceRead read = cg::runtime::read_source(path.c_str());
    if (!read.ok) state.SkipWithError(read.error.c_str());
    benchmark::DoNotOptimize(read.text.data());
  }
  count.report(state);
}
BENCHMARK(BM_ReadSource)->Unit(benchmark::kMicrosecond);

// A pixel program of about 300 lines: a library of lighting helpers in an include, and a
// main file with structs, several lights in a loop, branches and texture reads.
std::string long_shader(cg::MemoryIncludeResolver* includes) {
  std::string lib = "// lighting helpers\n#ifndef LIGHTING_CG\n#define LIGHTING_CG\n";
  lib += "struct Light { float3 direction; float3 color; float range; };\n";
  for (int i = 0; i < 16; ++i) {
    std::string n = std::to_string(i);
    lib += "float3 shade" + n + "(float3 n, float3 l, float3 v, float3 c)\n{\n";
    lib += "  float d = saturate(dot(n, l));\n";
    lib += "  float3 h = normalize(l + v);\n";
    lib += "  float s = pow(saturate(dot(n, h)), " + std::to_string(8 + i) + ".0);\n";
    lib += "  return c * (d + s * 0." + std::to_string(1 + i % 9) + ");\n}\n\n";
  }
  lib += "#endif\n";
  includes->add("lighting.cg", lib);
  std::string src = "#include \"lighting.cg\"\n#define LIGHTS 4\n\n";
  src += "struct PixelIn {\n  float4 color : COLOR0;\n  float2 uv : TEXCOORD0;\n  float3 normal : TEXCOORD1;\n";
  src += "  float3 view : TEXCOORD2;\n  float3 world : TEXCOORD3;\n};\n\n";
  src += "uniform Light lights[LIGHTS];\nuniform sampler2D albedo;\nuniform sampler2D detail;\n";
  src += "uniform samplerCUBE sky;\nuniform float4 fogColor;\nuniform float fogDensity;\n\n";
  src += "float attenuation(float3 d, float range)\n{\n  float k = saturate(1.0 - dot(d, d) / (range * range));\n  return k * k;\n}\n\n";
  src += "float4 main(PixelIn IN) : COLOR\n{\n";
  src += "  float3 n = normalize(IN.normal);\n  float3 v = normalize(IN.view);\n";
  src += "  float4 base = tex2D(albedo, IN.uv) * IN.color;\n";
  src += "  float4 fine = tex2D(detail, IN.uv * 8.0);\n";
  src += "  base.rgb = lerp(base.rgb, base.rgb * fine.rgb * 2.0, 0.5);\n";
  src += "  float3 total = base.rgb * 0.1;\n";
  src += "  for (int i = 0; i < LIGHTS; i++)\n  {\n";
  src += "    float3 l = normalize(-lights[i].direction);\n";
  src += "    float a = attenuation(IN.world - lights[i].direction, lights[i].range);\n";
  src += "    if (a > 0.001)\n      total += shade" + std::to_string(3) + "(n, l, v, lights[i].color) * a * base.rgb;\n";
  src += "  }\n";
  for (int i = 0; i < 16; ++i) {
    std::string n = std::to_string(i);
    src += "  // layer " + n + "\n";
    src += "  float3 l" + n + " = normalize(float3(" + std::to_string(i % 3) + ".0, 1.0, " + std::to_string(i % 5) + ".0));\n";
    src += "  float w" + n + " = saturate(dot(n, l" + n + ")) * 0.0" + std::to_string(1 + i % 9) + ";\n";
    src += "  if (w" + n + " > 0.01)\n";
    src += "    total += shade" + n + "(n, l" + n + ", v, fogColor.rgb) * w" + n + ";\n";
    src += "  else\n";
    src += "    total -= float3(0.001, 0.001, 0.001) * w" + n + ";\n";
    src += "  total = max(total, 0.0);\n";
    src += "\n";
  }
  src += "  float3 r = reflect(-v, n);\n  float3 env = texCUBE(sky, r).rgb;\n";
  src += "  float fresnel = pow(1.0 - saturate(dot(n, v)), 5.0);\n";
  src += "  total = lerp(total, env, fresnel * 0.5);\n";
  src += "  float fog = exp(-fogDensity * length(IN.world));\n";
  src += "  total = lerp(fogColor.rgb, total, fog);\n";
  src += "  return float4(total, base.a);\n}\n";
  return src;
}

void BM_CompileLongShaderWithIncludes(benchmark::State& state) {
  cg::MemoryIncludeResolver includes;
  std::string source = long_shader(&includes);
  const std::string library = includes.resolve("long.cg", "lighting.cg", cg::kMaxSourceBytes).text;
  int lines = 0;
  for (char c : source + library) lines += c == '\n';
  std::size_t instructions = 0;
  AllocationCount count;
  for (auto _ : state) {
    cg::CompileOutcome out = cg::compile_program(source, "long.cg", CG_PROFILE_PS_3_0, "main", {}, &includes);
    if (!out.program) {
      state.SkipWithError(out.listing.c_str());
      break;
    }
    instructions = out.program->program.code.size();
    benchmark::DoNotOptimize(out.program);
  }
  count.report(state);
  state.counters["instructions"] = static_cast<double>(instructions);
  state.counters["lines"] = lines;
}
BENCHMARK(BM_CompileLongShaderWithIncludes)->Unit(benchmark::kMicrosecond);

}  // namespace

// Shaders in the styles third parties write (tests/platform/cg/shaders/): emulator
// passes with dozens of lookups and comparisons, engine materials.
struct StyleEntry {
  const char* file;
  const char* entry;
  CGprofile profile;
};
constexpr StyleEntry kStyleEntries[] = {
    {"crt_scanlines.cg", "main_fragment", CG_PROFILE_PS_3_0},
    {"edge_scaler.cg", "main_fragment", CG_PROFILE_PS_3_0},
    {"sharp_bilinear.cg", "main_fragment", CG_PROFILE_PS_3_0},
    {"skinned_normal_map.cg", "main_vertex", CG_PROFILE_VS_3_0},
    {"skinned_normal_map.cg", "main_fragment", CG_PROFILE_PS_3_0},
    {"parallax_loop.cg", "main", CG_PROFILE_PS_3_0},
};

void BM_CompileThirdPartyStyle(benchmark::State& state) {
  const StyleEntry& e = kStyleEntries[state.range(0)];
  const std::string source = read(std::string(GLIMMER_SOURCE_DIR) + "/tests/platform/cg/shaders/" + e.file);
  cg::MemoryIncludeResolver none;
  AllocationCount count;
  for (auto _ : state) {
    cg::CompileOutcome out = cg::compile_program(source, e.file, e.profile, e.entry, {}, &none);
    if (!out.program) state.SkipWithError(out.listing.c_str());
    benchmark::DoNotOptimize(out.program);
  }
  count.report(state);
  state.SetLabel(std::string(e.file) + " " + e.entry);
}
BENCHMARK(BM_CompileThirdPartyStyle)->DenseRange(0, std::size(kStyleEntries) - 1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
