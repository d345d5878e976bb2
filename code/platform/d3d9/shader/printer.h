// Token stream -> assembler text, one instruction a line, in the syntax shader_assembler
// reads back, so printing and assembling round-trip.
#pragma once

#include <cstddef>
#include <string>

#include "platform/d3d9/shader/decode.h"

namespace d3d9 {

std::string shader_print(const DecodedProgram& program);
// Decodes first; on a malformed stream returns "" and sets *error.
std::string shader_print(const DWORD* tokens, size_t max_tokens, std::string* error);

}  // namespace d3d9
