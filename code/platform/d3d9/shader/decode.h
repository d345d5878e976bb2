// Token stream -> decoded instructions: the structural pass every other stage starts
// from. It checks only the shape (a known version, known opcodes, operand counts that match
// the length field, nothing past the end); shader_compile checks the meaning.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/d3d9/shader/isa.h"

namespace d3d9 {

struct DecodedSource {
  RegisterType type = RegisterType::kTemp;
  unsigned index = 0;
  uint8_t swizzle[4] = {0, 1, 2, 3};  // component read for output x, y, z, w
  SourceModifier modifier = SourceModifier::kNone;
  bool relative = false;
  RegisterType relative_type = RegisterType::kAddress;  // a0 or aL
  uint8_t relative_component = 0;
};

struct DecodedDst {
  RegisterType type = RegisterType::kTemp;
  unsigned index = 0;
  uint8_t mask = kWriteAll;
  bool saturate = false;
  bool relative = false;
  RegisterType relative_type = RegisterType::kLoop;
  uint8_t relative_component = 0;
};

struct DecodedInstruction {
  Opcode opcode = Opcode::kNop;
  DWORD control = 0;       // comparison or texld variant
  size_t token_offset = 0; // of the instruction token, for messages
  bool has_dst = false;
  DecodedDst dst;
  unsigned source_count = 0;
  DecodedSource src[kMaxSources];
  bool predicated = false;
  DecodedSource predicate;
  // dcl
  Usage usage = D3DDECLUSAGE_POSITION;
  unsigned usage_index = 0;
  SamplerType sampler_type = SamplerType::kUnknown;
  // def (float bits), defi (ints), defb (value[0])
  DWORD values[4] = {};
};

struct DecodedProgram {
  ShaderKind kind = ShaderKind::kVertex;
  DWORD version = 0;
  unsigned major = 0, minor = 0;
  size_t token_count = 0;  // through the end token
  std::vector<DecodedInstruction> instructions;
};

// False with *error set (error may be null) when the stream is malformed. Reads only
// tokens[0 .. max_tokens - 1].
bool shader_decode(const DWORD* tokens, size_t max_tokens, DecodedProgram* out,
                   std::string* error);

}  // namespace d3d9
