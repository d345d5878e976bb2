// The Cg front end (preprocess, lex, parse, check) on the two shipped shaders and on a
// 300-line pixel program with two includes, each compiled from scratch per iteration.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/cg/front_end/front_end.h"

namespace {

// Returns the whole file as one string. A file that can't be opened gives an empty string rather
// than an error here, because the failed stream has no characters to copy and its state is not
// checked.
std::string read_data(const char* name) {
  // The slash before data lets GLIMMER_SOURCE_DIR be given without a trailing one. Wrapping the
  // macro in std::string makes each + a string concatenation.
  std::ifstream in(std::string(GLIMMER_SOURCE_DIR) + "/data/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Registered as common.cg and reached through lighting.cg, which relies on SQR, INV_PI and EPSILON
// from here. A raw string keeps real line breaks, so each # directive starts its own line as the
// preprocessor needs. The helpers mix integer literals, scalars and vectors, as in max(0, c -
// 0.004) with a float3 c, which gives the checker implicit conversions to work out.
const char* const kCommon = R"(// common.cg: constants and small helpers shared by the lighting code.
#ifndef COMMON_CG
#define COMMON_CG

#define PI        3.14159265
#define TWO_PI    (2.0 * PI)
#define INV_PI    (1.0 / PI)
#define EPSILON   1e-4
#define SQR(x)    ((x) * (x))
#define LUMA      float3(0.299, 0.587, 0.114)

float luminance(float3 c) { return dot(c, LUMA); }

float3 srgb_to_linear(float3 c) { return pow(c, 2.2); }
float3 linear_to_srgb(float3 c) { return pow(saturate(c), 1.0 / 2.2); }

half3 unpack_normal(half4 t) { return normalize(t.xyz * 2 - 1); }

float2 rotate2(float2 v, float angle)
{
  float s, c;
  sincos(angle, s, c);
  return float2(c * v.x - s * v.y, s * v.x + c * v.y);
}

float remap(float v, float lo, float hi) { return saturate((v - lo) / (hi - lo)); }

float3 tonemap_reinhard(float3 c) { return c / (1 + luminance(c)); }

float3 tonemap_filmic(float3 c)
{
  float3 x = max(0, c - 0.004);
  return (x * (6.2 * x + 0.5)) / (x * (6.2 * x + 1.7) + 0.06);
}

float hash12(float2 p)
{
  float3 p3 = frac(float3(p.xyx) * 0.1031);
  p3 += dot(p3, p3.yzx + 19.19);
  return frac((p3.x + p3.y) * p3.z);
}

float value_noise(float2 p)
{
  float2 i = floor(p);
  float2 f = frac(p);
  float2 u = f * f * (3 - 2 * f);
  float a = hash12(i);
  float b = hash12(i + float2(1, 0));
  float c = hash12(i + float2(0, 1));
  float d = hash12(i + float2(1, 1));
  return lerp(lerp(a, b, u.x), lerp(c, d, u.x), u.y);
}

float fbm(float2 p)
{
  float sum = 0;
  float amplitude = 0.5;
  for (int octave = 0; octave < 4; octave++) {
    sum += amplitude * value_noise(p);
    p = p * 2.03 + 1.7;
    amplitude *= 0.5;
  }
  return sum;
}

float3 color_grade(float3 c, float3 lift, float3 gamma, float3 gain)
{
  float3 lifted = c * (1.5 - 0.5 * lift) + 0.5 * lift - 0.5;
  float3 graded = saturate(lifted) * gain;
  return pow(graded, 1 / max(gamma, EPSILON));
}

float vignette(float2 uv, float strength)
{
  float2 d = uv - 0.5;
  return 1 - strength * dot(d, d) * 2;
}

float2 parallax(float2 uv, float3 viewTangent, float height, float scale)
{
  float h = height * scale - scale * 0.5;
  return uv + h * viewTangent.xy / max(viewTangent.z, 0.1);
}

float3 hue_shift(float3 c, float angle)
{
  const float3 k = float3(0.57735, 0.57735, 0.57735);
  float s, co;
  sincos(angle, s, co);
  return c * co + cross(k, c) * s + k * dot(k, c) * (1 - co);
}

#endif
)";

// Needs common.cg first for its macros. SQR pastes its argument twice, so nesting multiplies text:
// SQR(d2 / SQR(light.range)) expands to two copies of d2 and four of light.range, all of which the
// lexer and parser must handle. In attenuation, range 10 and distance 5 give d2 = 25, a falloff of
// 1 - 0.25 * 0.25 = 0.9375, and a result of about 0.879 / 26 = 0.034. With position.w = 0 the
// function returns 1 before dividing by range, and shade_light uses position.xyz as the direction
// towards the light.
const char* const kLighting = R"(// lighting.cg: lights, materials and the shading terms.
#ifndef LIGHTING_CG
#define LIGHTING_CG
#include "common.cg"

#define MAX_LIGHTS 4

struct Light {
  float4 position;   // w = 0: directional
  float3 color;
  float  range;
  float3 spotDirection;
  float  spotCosine;
};

struct Material {
  float3 albedo;
  float  roughness;
  float3 specular;
  float  metalness;
  float3 emissive;
  float  occlusion;
};

struct Surface {
  float3 position;
  float3 normal;
  float3 view;
  float2 uv;
};

float attenuation(Light light, float3 toLight)
{
  if (light.position.w == 0) return 1;
  float d2 = dot(toLight, toLight);
  float falloff = saturate(1 - SQR(d2 / SQR(light.range)));
  return SQR(falloff) / (d2 + 1);
}

float spot(Light light, float3 L)
{
  float c = dot(-L, normalize(light.spotDirection));
  return smoothstep(light.spotCosine, light.spotCosine + 0.05, c);
}

float distribution_ggx(float NdotH, float roughness)
{
  float a2 = SQR(roughness * roughness);
  float d = SQR(NdotH) * (a2 - 1) + 1;
  return a2 * INV_PI / max(SQR(d), EPSILON);
}

float geometry_schlick(float NdotV, float NdotL, float roughness)
{
  float k = SQR(roughness + 1) / 8;
  float gv = NdotV / (NdotV * (1 - k) + k);
  float gl = NdotL / (NdotL * (1 - k) + k);
  return gv * gl;
}

float3 fresnel_schlick(float cosine, float3 f0)
{
  return f0 + (1 - f0) * pow(1 - saturate(cosine), 5);
}

float3 shade_light(Light light, Material m, Surface s)
{
  float3 toLight = light.position.xyz - s.position * light.position.w;
  float3 L = normalize(toLight);
  float3 H = normalize(L + s.view);
  float NdotL = saturate(dot(s.normal, L));
  float NdotV = max(dot(s.normal, s.view), EPSILON);
  float NdotH = saturate(dot(s.normal, H));
  float3 f0 = lerp(float3(0.04, 0.04, 0.04), m.albedo, m.metalness);
  float3 F = fresnel_schlick(dot(H, s.view), f0);
  float D = distribution_ggx(NdotH, m.roughness);
  float G = geometry_schlick(NdotV, NdotL, m.roughness);
  float3 specular = F * D * G / max(4 * NdotV * NdotL, EPSILON);
  float3 diffuse = (1 - F) * (1 - m.metalness) * m.albedo * INV_PI;
  float a = attenuation(light, toLight);
  if (light.spotCosine > 0) a *= spot(light, L);
  return (diffuse + specular * m.specular) * light.color * NdotL * a;
}

#endif
)";

// Includes only lighting.cg by name and gets common.cg through it, so both must be registered
// under those exact names. MAX_LIGHTS from lighting.cg sizes the lights array and bounds the loop,
// which also breaks at the uniform lightCount; only light 0 is multiplied by the shadow term. In
// apply_fog the outer parentheses of SQR make the minus apply to the whole square: depth 50 gives
// -(50 * 0.02)^2 = -1, so f is about 0.37 and the result is 37% colour and 63% fogColor.
const char* const kMain = R"(// A forward pixel program: normal mapping, several lights, fog and tone mapping.
#include "lighting.cg"

#define FOG_DENSITY 0.02
#define USE_DETAIL  1

uniform Light lights[MAX_LIGHTS];
uniform int lightCount;
uniform Material material;
uniform float3 eyePosition;
uniform float3 ambientSky;
uniform float3 ambientGround;
uniform float3 fogColor;
uniform float exposure;
uniform float time;
uniform float4x4 viewInverse;

sampler2D albedoMap   : TEXUNIT0;
sampler2D normalMap   : TEXUNIT1;
sampler2D detailMap   : TEXUNIT2;
samplerCUBE skyMap    : TEXUNIT3;
sampler2D shadowMap   : TEXUNIT4;

static const float2 kPoisson[8] = {
  float2(-0.94, -0.40), float2(0.95, -0.77), float2(-0.09, -0.93), float2(0.34, 0.29),
  float2(-0.92, 0.46), float2(-0.44, 0.15), float2(0.54, 0.75), float2(0.02, 0.61)
};

struct PixelIn {
  float4 color     : COLOR0;
  float2 uv        : TEXCOORD0;
  float3 worldPos  : TEXCOORD1;
  float3 normal    : TEXCOORD2;
  float3 tangent   : TEXCOORD3;
  float3 binormal  : TEXCOORD4;
  float4 shadowPos : TEXCOORD5;
  float  depth     : TEXCOORD6;
};

float shadow_term(float4 shadowPos)
{
  float2 uv = shadowPos.xy / shadowPos.w;
  float z = shadowPos.z / shadowPos.w;
  float lit = 0;
  for (int i = 0; i < 8; i++) {
    float stored = tex2Dlod(shadowMap, float4(uv + kPoisson[i] / 1024, 0, 0)).r;
    lit += z - 0.002 <= stored ? 1 : 0;
  }
  return lit / 8;
}

float3 ambient(float3 n)
{
  float up = n.y * 0.5 + 0.5;
  return lerp(ambientGround, ambientSky, up);
}

float3 sky_reflection(float3 n, float3 v, float roughness)
{
  float3 r = reflect(-v, n);
  r = mul((float3x3)viewInverse, r);
  float lod = roughness * 6;
  return texCUBElod(skyMap, float4(r, lod)).rgb;
}

float3 rim_light(float3 n, float3 v, float3 color, float power)
{
  float rim = 1 - saturate(dot(n, v));
  return color * pow(rim, power);
}

float specular_occlusion(float NdotV, float ao, float roughness)
{
  return saturate(pow(NdotV + ao, exp2(-16 * roughness - 1)) - 1 + ao);
}

float3 apply_fog(float3 color, float depth)
{
  float f = exp(-SQR(depth * FOG_DENSITY));
  return lerp(fogColor, color, saturate(f));
}

float4 main(PixelIn IN) : COLOR
{
  float3x3 tangentToWorld = float3x3(normalize(IN.tangent), normalize(IN.binormal),
                                     normalize(IN.normal));
  half3 tn = unpack_normal(tex2D(normalMap, IN.uv));
#if USE_DETAIL
  float2 detailUv = rotate2(IN.uv * 8, time * 0.01);
  tn.xy += (tex2D(detailMap, detailUv).xy * 2 - 1) * 0.25;
  tn = normalize(tn);
#endif
  Surface s;
  s.position = IN.worldPos;
  s.normal = normalize(mul(tn, tangentToWorld));
  s.view = normalize(eyePosition - IN.worldPos);
  s.uv = IN.uv;

  Material m = material;
  float4 albedo = tex2D(albedoMap, IN.uv) * IN.color;
  m.albedo *= srgb_to_linear(albedo.rgb);
  clip(albedo.a - 0.5);

  float3 color = ambient(s.normal) * m.albedo * m.occlusion;
  float shadow = shadow_term(IN.shadowPos);
  for (int i = 0; i < MAX_LIGHTS; ++i) {
    if (i >= lightCount) break;
    float3 c = shade_light(lights[i], m, s);
    color += i == 0 ? c * shadow : c;
  }
  float3 f0 = lerp(float3(0.04, 0.04, 0.04), m.albedo, m.metalness);
  float3 F = fresnel_schlick(dot(s.normal, s.view), f0);
  color += sky_reflection(s.normal, s.view, m.roughness) * F * m.occlusion;
  color += m.emissive;

  color = apply_fog(color, IN.depth);
  color *= 0.9 + 0.1 * fbm(IN.uv * 4 + time * 0.05);
  color = tonemap_filmic(color * exposure);
  color = color_grade(color, float3(0, 0, 0.02), float3(1, 1, 1), float3(1.02, 1, 0.98));
  color = hue_shift(color, 0.02) * vignette(IN.uv, 0.3);
  float grain = (hash12(IN.uv * 1000 + time) - 0.5) / 255;
  return float4(linear_to_srgb(color) + grain, albedo.a);
}
)";

// The timed loop shared by the three benchmarks. Callers prepare the source text and the resolver
// first, so file reads and string building stay out of the measurement. Both are held by reference
// and must outlive the call.
void compile(benchmark::State& state, const std::string& source, cg::Profile profile,
             const cg::IncludeResolver& includes) {
  // The library times everything in this body, including the destruction of r at the end of each
  // iteration, so freeing the result counts towards the figure.
  for (auto _ : state) {
    // The name shader.cg is the same for all three benchmarks, whichever text is compiled. The
    // source must define an entry called main.
    cg::FrontEndResult r = cg::compile_front_end(source, "shader.cg", includes, profile, "main", {});
    if (!r.ok()) {
      state.SkipWithError(r.listing.c_str());
      // SkipWithError marks the run as failed but does not leave the body; without the break, the
      // failed result would go on to the line below.
      break;
    }
    // Makes the program pointer count as used, so the optimiser can't discard the work that
    // produced it. get() only lends the pointer; r still owns the program.
    benchmark::DoNotOptimize(r.program.get());
  }
}

void BM_ShippedVertexShader(benchmark::State& state) {
  // Nothing is added to this resolver, so it has no text to offer for an #include in the shipped
  // shader.
  cg::MemoryIncludeResolver none;
  // read_data runs once, before compile is entered, and its temporary string lives until compile
  // returns.
  compile(state, read_data("vertex_shader.cg"), cg::Profile::kVs30, none);
}
// No unit is set, so times appear in the library's default nanoseconds; divide by 1000 to compare
// them with the microseconds of compile_bench.cpp.
BENCHMARK(BM_ShippedVertexShader);

void BM_ShippedPixelShader(benchmark::State& state) {
  cg::MemoryIncludeResolver none;
  // The profile is paired with the file by hand: kPs30 here, kVs30 for the vertex shader.
  compile(state, read_data("pixel_shader.cg"), cg::Profile::kPs30, none);
}
BENCHMARK(BM_ShippedPixelShader);

void BM_ThreeHundredLinesWithIncludes(benchmark::State& state) {
  cg::MemoryIncludeResolver includes;
  // The key must match the text between the quotes of the #include exactly. This one is requested
  // by lighting.cg, not by the main source.
  includes.add("common.cg", kCommon);
  includes.add("lighting.cg", kLighting);
  // kMain becomes a std::string once, for the call, so that copy is not timed.
  compile(state, kMain, cg::Profile::kPs30, includes);
}
BENCHMARK(BM_ThreeHundredLinesWithIncludes);

}  // namespace

// Stays outside the unnamed namespace because it defines the program's main, which runs the
// benchmarks registered above and accepts the library's flags, such as --benchmark_filter.
BENCHMARK_MAIN();
