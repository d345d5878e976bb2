/*
 * Compares the compiled Cg programs with what the frame supplies and turns each mismatch into a
 * subject, a sentence and a cleared line. The vertex layout and link checks list a program's
 * varyings and match their semantics as registers, while the uniform check looks parameters up by
 * name and compares sizes. These three only inspect, and give an empty list when a program they
 * need is not valid. bind_sampler also acts: it sets the texture first and then explains a refusal
 * or a mismatch of kind.
 */
#include "render/frame_contract.h"

#include <cstdio>
#include <string_view>

#include "platform/cg/cgD3D9.h"
#include "platform/d3d9/shader/usage_names.h"
#include "render/shader_program_set.h"

namespace render {
namespace {

std::string quoted(const std::string& name) { return "'" + name + "'"; }

// Semantics are ASCII names, whatever the locale says of other bytes.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
// Looks at the last character alone, and an empty semantic counts as lacking its index.
// same_register adds the result to a length as 0 or 1.
bool index_missing(std::string_view semantic) {
  return semantic.empty() || semantic.back() < '0' || semantic.back() > '9';
}

// A semantic as a message names it: "color" is COLOR0.
std::string indexed(std::string semantic) {
  // Decided once, before the text changes: "texcoord" becomes TEXCOORD0, while "texcoord1" becomes
  // TEXCOORD1 with nothing added.
  const bool add_index = index_missing(semantic);
  for (char& c : semantic) c = upper(c);
  if (add_index) semantic += '0';
  return semantic;
}

// "COLOR" and "COLOR0" name the same register, in any case; the checks run every frame
// and nearly always pass, so this compares in place and `indexed` spells one out only
// for a message.
bool same_register(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Lengths include the implied 0: "COLOR" is 5 + 1 and "color0" is 6 + 0, so both are 6 and go on
  // to be compared. "COLOR00" is 7 and matches neither.
  const std::size_t length = a.size() + index_missing(a);
  if (length != b.size() + index_missing(b)) return false;
  // Reading one place past the end yields the implied 0; the length check above keeps the index
  // from going further.
  auto at = [](std::string_view s, std::size_t i) { return i < s.size() ? upper(s[i]) : '0'; };
  for (std::size_t i = 0; i < length; ++i)
    if (at(a, i) != at(b, i)) return false;
  return true;
}

// Only the semantic is folded to upper case, so the prefix must be passed in capitals. Whatever
// follows the prefix is ignored, so "vpos" and "VPOS0" both match VPOS.
bool starts_with_name(std::string_view semantic, std::string_view upper_prefix) {
  if (semantic.size() < upper_prefix.size()) return false;
  for (std::size_t i = 0; i < upper_prefix.size(); ++i)
    if (upper(semantic[i]) != upper_prefix[i]) return false;
  return true;
}

// The varyings of one direction; the texts are the program's own and live as long as it.
struct Varying {
  const char* semantic;
  const char* name;
  bool referenced;
};
std::vector<Varying> varyings(CGprogram program, CGenum direction) {
  std::vector<Varying> found;
  for (CGparameter p = cgGetFirstParameter(program, CG_PROGRAM); p; p = cgGetNextParameter(p)) {
    if (cgGetParameterVariability(p) != CG_VARYING || cgGetParameterDirection(p) != direction) continue;
    const char* semantic = cgGetParameterSemantic(p);
    // Without a semantic there is no register to match, so such a parameter is left out of every
    // check built on this list.
    if (semantic == nullptr || *semantic == 0) continue;
    found.push_back({semantic, cgGetParameterName(p), cgIsParameterReferenced(p) == CG_TRUE});
  }
  return found;
}

}  // namespace

// Lists the layout's elements as usage plus index, such as NORMAL0, and looks for each input the
// program reads among them. An input that is declared but not read is no problem. The layout must
// not be null once the program is valid.
std::vector<ContractProblem> vertex_layout_problems(CGprogram vertex, const D3DVERTEXELEMENT9* layout) {
  std::vector<ContractProblem> problems;
  if (!cgIsProgram(vertex)) return problems;
  std::vector<std::string> names;
  // Stream 0xFF is the end marker of a Direct3D 9 declaration; the count bounds the walk if it is
  // absent.
  for (UINT i = 0; i < MAXD3DDECLLENGTH && layout[i].Stream != 0xFF; ++i) {
    if (layout[i].Type == D3DDECLTYPE_UNUSED) continue;
    names.push_back(d3d9::upper_case_usage_name(layout[i].Usage) + std::to_string(layout[i].UsageIndex));
  }
  // Spelled out only for a message: the check runs every frame and nearly always passes.
  auto list = [&] {
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
    return joined;
  };
  for (const Varying& input : varyings(vertex, CG_IN)) {
    if (!input.referenced) continue;
    bool found = false;
    for (const std::string& n : names) found = found || same_register(n, input.semantic);
    if (found) continue;
    const std::string semantic = indexed(input.semantic);
    // The subject carries the normalised semantic, so two missing inputs are tracked apart, and
    // respelling "color" as "COLOR0" in the shader does not start a new one.
    problems.push_back({"layout " + semantic,
                        std::string(kVertexShaderFile) + " reads " + semantic + " (" + quoted(input.name) +
                            "), which the frame's vertex layout does not supply (it has " + list() + ")",
                        std::string(kVertexShaderFile) + " reads only what the vertex layout supplies again"});
  }
  // The runtime's check is the authority; say so plainly if it sees what this does not.
  if (problems.empty() && !cgD3D9ValidateVertexDeclaration(vertex, layout))
    problems.push_back({"layout", std::string(kVertexShaderFile) + "'s inputs do not match the frame's vertex layout (" +
                                      list() + ")",
                        std::string(kVertexShaderFile) + "'s inputs match the vertex layout again"});
  return problems;
}

// Gives at most one problem for each uniform. Only the number of floats is compared, not the exact
// type: a float3 lightVector has 3 against 4 and is reported, whereas another type of 4 floats
// passes.
std::vector<ContractProblem> uniform_problems(CGprogram vertex) {
  std::vector<ContractProblem> problems;
  if (!cgIsProgram(vertex)) return problems;
  const std::string file = kVertexShaderFile;
  for (const UniformNeed& need : kVertexUniforms) {
    CGparameter p = cgGetNamedParameter(vertex, need.name);
    auto subject = [&] { return std::string("uniform ") + need.name; };
    if (p == nullptr) {
      problems.push_back({subject(), file + " has no uniform " + quoted(need.name) + " (the frame sets a " + need.type +
                                       " of that name)",
                          file + " has its uniform " + quoted(need.name) + " again"});
      // There is no parameter to ask for a type or size, so the remaining checks are skipped.
      continue;
    }
    const CGtype type = cgGetParameterType(p);
    const DWORD floats = cgD3D9TypeToSize(type);
    if (cgGetParameterVariability(p) != CG_UNIFORM || floats != need.floats)
      problems.push_back({subject(), file + "'s " + quoted(need.name) + " is " +
                                       (cgGetParameterVariability(p) != CG_UNIFORM ? "not a uniform"
                                                                                   : std::string(cgGetTypeString(type))) +
                                       " (" + std::to_string(floats) + " floats); the frame sets a " + need.type + " (" +
                                       std::to_string(need.floats) + " floats)",
                          file + "'s " + quoted(need.name) + " is a " + need.type + " again"});
  }
  return problems;
}

namespace {

// The sampler kind a texture is read as when it is bound as it is.
CGtype sampler_kind_of(IDirect3DBaseTexture9* texture) {
  // Anything but a cube texture counts as sampler2D.
  return texture->GetType() == D3DRTYPE_CUBETEXTURE ? CG_SAMPLERCUBE : CG_SAMPLER2D;
}

bool is_sampler(CGtype type) {
  return type == CG_SAMPLER1D || type == CG_SAMPLER2D || type == CG_SAMPLER3D || type == CG_SAMPLERRECT ||
         type == CG_SAMPLERCUBE || type == CG_SAMPLER;
}

// The samplers `pixel` declares, read or not, for a message about one it lacks:
// " (it declares sampler2D 'diffuseMap')", or nothing when it declares none.
std::string declared_samplers(CGprogram pixel) {
  std::string list;
  for (CGparameter p = cgGetFirstParameter(pixel, CG_PROGRAM); p; p = cgGetNextParameter(p)) {
    const CGtype type = cgGetParameterType(p);
    // Uniforms of other types, such as matrices, and varyings are passed over.
    if (cgGetParameterVariability(p) != CG_UNIFORM || !is_sampler(type)) continue;
    list += std::string(list.empty() ? "" : ", ") + cgGetTypeString(type) + " " + quoted(cgGetParameterName(p));
  }
  return list.empty() ? "" : " (it declares " + list + ")";
}

// Picks the first cause that applies, and the order matters: a program that did not compile also
// leaves the parameter null, so it is tested before the missing name. All the causes share one
// subject, so a change of cause replaces the sentence instead of clearing it.
ContractProblem refused(CGprogram pixel, const char* name, CGparameter parameter, HRESULT result) {
  const std::string file = kPixelShaderFile;
  const std::string subject = std::string("sampler ") + name;
  const std::string cleared = std::string(name) + " is bound again";
  const std::string head = std::string(name) + " cannot be bound: ";
  if (!cgIsProgram(pixel)) return {subject, head + file + " did not compile", cleared};
  if (parameter == nullptr)
    return {subject, head + file + " has no parameter of that name" + declared_samplers(pixel), cleared};
  if (result == CGD3D9ERR_NOTSAMPLER)
    return {subject, head + file + "'s " + quoted(name) + " is " + cgGetTypeString(cgGetParameterType(parameter)) +
                         ", not a sampler",
            cleared};
  // "0x", eight digits and the terminator take 11 of the 16 characters.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result));
  return {subject, head + "cgD3D9SetTexture returned " + code, cleared};
}

}  // namespace

SamplerBinding bind_sampler(CGprogram pixel, const char* name, CGparameter parameter, IDirect3DBaseTexture9* texture) {
  SamplerBinding bound;
  bound.result = cgD3D9SetTexture(parameter, texture);
  if (bound.result != D3D_OK) {
    bound.has_problem = true;
    bound.problem = refused(pixel, name, parameter, bound.result);
    return bound;
  }
  // A null texture has no kind to compare, and sampler_kind_of would dereference it.
  if (texture == nullptr || cgIsParameterReferenced(parameter) != CG_TRUE) return bound;
  const CGtype type = cgGetParameterType(parameter);
  const CGtype bound_kind = sampler_kind_of(texture);
  if (type == bound_kind) return bound;
  const std::string file = kPixelShaderFile;
  bound.has_problem = true;
  // This subject differs from the one for a refused bind, so a sampler that goes from refused to
  // the wrong kind clears the first and raises the second.
  bound.problem = {std::string("sampler kind ") + name,
                   file + "'s " + quoted(name) + " is " + cgGetTypeString(type) + " but the frame binds a " +
                       cgGetTypeString(bound_kind) + " picture there; what it reads is undefined",
                   file + "'s " + quoted(name) + " is a " + cgGetTypeString(bound_kind) + " again"};
  return bound;
}

// Checks one direction only: each input the pixel program reads needs a vertex output on the same
// register, while outputs nobody reads are ignored. If the vertex program writes COLOR0 and
// TEXCOORD0 and the pixel program reads TEXCOORD2, the subject is "link TEXCOORD2".
std::vector<ContractProblem> link_problems(CGprogram vertex, CGprogram pixel) {
  std::vector<ContractProblem> problems;
  if (!cgIsProgram(vertex) || !cgIsProgram(pixel)) return problems;
  const std::vector<Varying> written = varyings(vertex, CG_OUT);
  for (const Varying& input : varyings(pixel, CG_IN)) {
    // Screen position and facing come from the rasteriser, not the vertex program.
    if (!input.referenced || starts_with_name(input.semantic, "VPOS") || starts_with_name(input.semantic, "VFACE"))
      continue;
    bool found = false;
    for (const Varying& output : written) found = found || same_register(output.semantic, input.semantic);
    if (found) continue;
    const std::string semantic = indexed(input.semantic);
    problems.push_back({"link " + semantic,
                        std::string(kPixelShaderFile) + " reads " + semantic + " (" + quoted(input.name) +
                            "), which " + kVertexShaderFile + " does not write",
                        std::string(kVertexShaderFile) + " writes " + semantic + " again"});
  }
  return problems;
}

}  // namespace render
