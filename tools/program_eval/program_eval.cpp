// One run of a compiled program on the executor, with inputs and outputs by semantic.
#include "program_eval/program_eval.h"

#include <algorithm>
#include <cctype>

#include "platform/cg/front_end/semantics.h"

namespace cg {
namespace {

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Names each output register by the semantic its parameter was declared with.
std::vector<std::string> output_names(const DeviceProgram& p) {
  // evaluate_program pairs this list with the program's outputs by index, so it needs one entry
  // per register in the same order. A two-row output declared TEXCOORD1 gives TEXCOORD1 and
  // TEXCOORD2.
  std::vector<std::string> names;
  for (const ProgramParameter& q : p.parameters) {
    if (q.variability != CG_VARYING || q.direction != CG_OUT) continue;
    for (int r = 0; r < std::max(1, q.rows); ++r) {
      std::string name = q.semantic;
      if (q.rows > 1) {
        std::string_view stem;
        int index = 0;
        split_semantic(q.semantic, &stem, &index);
        name = std::string(stem) + std::to_string(index + r);
      }
      names.push_back(name);
    }
  }
  return names;
}

std::string usage_key(int usage, int usage_index) {
  // The lower-case word keeps these keys apart from input_key's other results, which are
  // upper-cased.
  return "usage " + std::to_string(usage) + " " + std::to_string(usage_index);
}

bool input_register_matches(const d3d9::ShaderInput& si, const std::string& key) {
  if (si.source == d3d9::ShaderInput::Source::kPosition) return key == "VPOS";
  if (si.source == d3d9::ShaderInput::Source::kFace) return key == "FACE";
  return key == usage_key(si.usage, si.usage_index);
}

bool takes_input(const DeviceProgram& p, const d3d9::ShaderProgram& shader, const std::string& key) {
  for (const d3d9::ShaderInput& si : shader.inputs)
    if (input_register_matches(si, key)) return true;
  // An input the program declares as a parameter but never reads is not in its
  // registers; giving it is fine, as a vertex stream may carry more than a program reads.
  for (const ProgramParameter& q : p.parameters)
    if (q.variability == CG_VARYING && q.direction == CG_IN && input_key(q.semantic, p.limits.vertex) == key)
      return true;
  return false;
}

}  // namespace

std::string input_key(std::string_view semantic, bool vertex_program) {
  // The stem is only a view, so the upper-cased copy needs a variable that outlives its last use.
  const std::string name = upper(std::string(semantic));
  std::string_view stem;
  int index = 0;
  split_semantic(name, &stem, &index);
  if (stem == "VFACE" || stem == "FACE") return "FACE";
  if (stem == "VPOS" || stem == "WPOS" || (!vertex_program && (stem == "POSITION" || stem == "POS"))) return "VPOS";
  int usage = 0, usage_index = 0;
  if (semantic_usage(stem, index, &usage, &usage_index)) return usage_key(usage, usage_index);
  // A semantic without a usage still gets a stable key, its stem and index, so it can match a
  // declared parameter spelt the same way.
  return std::string(stem) + std::to_string(index);
}

bool takes_input(const CompiledProgram& compiled, const std::string& semantic) {
  const DeviceProgram& p = compiled.program;
  std::string error;
  // The tokens are compiled just to list the input registers. If that fails the answer is false
  // and the message is dropped.
  auto shader = d3d9::shader_compile(compiled.tokens.data(), compiled.tokens.size(),
                                     p.limits.vertex ? d3d9::ShaderKind::kVertex : d3d9::ShaderKind::kPixel, &error);
  if (!shader) return false;
  return takes_input(p, *shader, input_key(semantic, p.limits.vertex));
}

// Compiles the tokens, fills the constants and input registers, runs once and then collects the
// outputs by semantic. The result is touched only after every uniform and input has been accepted,
// so a false return leaves it as it was. `error` must not be null, as messages are assigned
// through it directly.
bool evaluate_program(const CompiledProgram& compiled, const std::vector<EvalInput>& inputs,
                      const std::vector<EvalUniform>& uniforms, const d3d9::TextureSampling* sampling,
                      EvalResult* result, std::string* error, d3d9::ExecutionPath path) {
  const DeviceProgram& p = compiled.program;
  bool vertex = p.limits.vertex;
  auto shader = d3d9::shader_compile(compiled.tokens.data(), compiled.tokens.size(),
                                     vertex ? d3d9::ShaderKind::kVertex : d3d9::ShaderKind::kPixel, error);
  if (!shader) return false;

  // Both program kinds get a bank of the vertex size, and a constant that nobody sets reads as
  // zero.
  std::vector<std::array<float, 4>> constants(d3d9::kVertexFloatConstants, std::array<float, 4>{});
  auto store = [&](const ProgramParameter& q, const float* floats, std::size_t count) {
    // An array size of 0 counts as 1, so a 4x4 matrix needs 1 * 4 * 4 = 16 floats. Fewer are
    // padded with zeros and extra ones are ignored.
    std::size_t need = static_cast<std::size_t>(std::max(1, q.array_size) * q.rows * q.columns);
    std::vector<float> padded(need, 0.0f);
    std::copy_n(floats, std::min(count, need), padded.begin());
    std::vector<float> regs = uniform_registers(q, padded.data(), q.columns);
    // Four floats make one register; those that would fall past the end of the bank are dropped.
    for (std::size_t r = 0; r < regs.size() / 4; ++r)
      if (q.resource_index + r < constants.size())
        std::copy_n(&regs[r * 4], 4, constants[q.resource_index + r].data());
  };
  // Defaults go in first so that the caller's uniforms overwrite them. A value given too short is
  // padded with zeros, not with the rest of the default.
  for (const ProgramParameter& q : p.parameters)
    if (q.resource == CG_C && q.resource_index >= 0 && !q.default_value.empty())
      store(q, q.default_value.data(), q.default_value.size());
  for (const EvalUniform& u : uniforms) {
    auto it = std::find_if(p.parameters.begin(), p.parameters.end(), [&](const ProgramParameter& q) {
      return q.variability == CG_UNIFORM && q.name == u.name;
    });
    if (it == p.parameters.end()) {
      *error = "the program has no uniform parameter '" + u.name + "'";
      return false;
    }
    if (it->resource != CG_C) {
      *error = "'" + u.name + "' is not a numeric parameter";
      return false;
    }
    // A negative index means that no register holds the parameter; setting it is accepted and has
    // no effect.
    if (it->resource_index >= 0) store(*it, u.floats.data(), u.floats.size());
  }
  d3d9::ShaderConstants bank;
  // The bank only points into `constants`, which must stay alive and keep its size until the run
  // is over.
  bank.f = reinterpret_cast<const float(*)[4]>(constants.data());

  // Component c of slot s in lane l lies at (s * 4 + c) * lanes + l. For a pixel quad, z of slot 2
  // in lane 1 is at (8 + 2) * 4 + 1 = 41; for a vertex, with its single lane, z is at 10.
  std::size_t lanes = vertex ? 1 : 4;
  // At least one slot is allocated, so a program without inputs still gets a valid buffer.
  std::vector<float> in(std::max(1u, shader->input_slots) * 4 * lanes, 0.0f);
  // Inputs the caller does not give read as (0, 0, 0, 1), what a missing vertex element gives.
  for (const d3d9::ShaderInput& si : shader->inputs)
    for (std::size_t lane = 0; lane < lanes; ++lane) in[(si.slot * 4 + 3) * lanes + lane] = 1.0f;
  for (const EvalInput& given : inputs) {
    const std::string key = input_key(given.semantic, vertex);
    // The loop does not stop at the first match, since several registers may share a key. Only
    // components in the register's mask are written, and a semantic given twice keeps its last
    // value.
    for (const d3d9::ShaderInput& si : shader->inputs) {
      if (!input_register_matches(si, key)) continue;
      for (int c = 0; c < 4; ++c)
        if (si.mask & (1 << c))
          for (std::size_t lane = 0; lane < lanes; ++lane) in[(si.slot * 4 + c) * lanes + lane] = given.value[c];
    }
    // Checked apart from the loop above, because a declared input that is never read matches no
    // register and is still accepted.
    if (!takes_input(p, *shader, key)) {
      *error = "the program reads no input with semantic '" + given.semantic + "'";
      return false;
    }
  }

  std::vector<float> out(std::max(1u, shader->output_slots) * 4 * lanes, 0.0f);
  result->outputs.clear();
  result->killed = false;
  if (vertex) {
    d3d9::run_vertex_batch(*shader, bank, sampling, in.data(), out.data(), 1, path);
  } else {
    // All four pixels start live. They share the same inputs, so bit 0 of the kill mask answers
    // for the whole quad.
    std::uint8_t live = 0xF, killed = 0;
    d3d9::run_pixel_quads(*shader, bank, sampling, in.data(), 1, &live, out.data(), &killed, path);
    result->killed = (killed & 1) != 0;
  }
  std::vector<std::string> names = output_names(p);
  for (std::size_t i = 0; i < p.outputs.size(); ++i) {
    const VaryingRegister& v = p.outputs[i];
    for (const d3d9::ShaderOutput& so : shader->outputs) {
      // Vertex outputs match by register number. Pixel outputs match by usage: depth by its
      // register file, a colour by the usage index that equals its register. An output without a
      // match is left out, so the result can be shorter than the program's list.
      bool hit = vertex ? so.reg == v.reg
                        : (v.file == RegisterType::kDepthOut ? so.usage == D3DDECLUSAGE_DEPTH
                                                              : so.usage == D3DDECLUSAGE_COLOR &&
                                                                    so.usage_index == v.reg);
      if (!hit) continue;
      EvalOutput o;
      o.semantic = i < names.size() ? names[i] : std::string("OUT") + std::to_string(i);
      // Reads lane 0 alone, the first pixel of a quad or the single vertex.
      for (int c = 0; c < 4; ++c) o.value[c] = out[(so.slot * 4 + c) * lanes];
      result->outputs.push_back(o);
      break;
    }
  }
  return true;
}

}  // namespace cg
