#include "platform/cg/front_end/spelling_hints.h"

namespace cg {

namespace {

struct Spelling {
  std::string_view other;
  std::string_view cg;
};

// GLSL's library names whose Cg function has a name of its own.
constexpr Spelling kFunctions[] = {
    {"inversesqrt", "rsqrt"},     {"dFdx", "ddx"},
    {"dFdy", "ddy"},              {"texture1D", "tex1D"},
    {"texture2D", "tex2D"},       {"texture3D", "tex3D"},
    {"textureCube", "texCUBE"},   {"texture2DProj", "tex2Dproj"},
    {"texture2DLod", "tex2Dlod"}, {"textureCubeLod", "texCUBElod"},
};

// HLSL's and Direct3D 10's semantics for what Cg names otherwise.
constexpr Spelling kSemantics[] = {
    {"VFACE", "FACE"},       {"SV_ISFRONTFACE", "FACE"}, {"SV_POSITION", "POSITION"},
    {"SV_TARGET", "COLOR"},  {"SV_DEPTH", "DEPTH"},
};

}  // namespace

std::string function_spelling_hint(std::string_view name) {
  // GLSL's overloaded lookups; Cg names each lookup after its sampler's kind.
  if (name == "texture" || name == "textureLod" || name == "textureProj" || name == "textureGrad")
    return "; Cg names a texture lookup after the sampler's kind: tex2D, texCUBE, tex3D, tex1D "
           "(with lod, proj, grad or bias after it as needed)";
  for (const Spelling& s : kFunctions)
    if (s.other == name) return "; Cg calls it '" + std::string(s.cg) + "'";
  return "";
}

std::string_view semantic_meant(std::string_view base) {
  for (const Spelling& s : kSemantics)
    if (s.other == base) return s.cg;
  return {};
}

}  // namespace cg
