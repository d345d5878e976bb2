// Builders for device programs written by hand in back-end tests: a source register with
// its swizzle, and an instruction with its destination and sources.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cg/back_end/device_program.h"

namespace hand_built {

inline cg::Source reg(cg::RegisterType file, std::uint32_t index, std::uint8_t swizzle = cg::kIdentitySwizzle) {
  cg::Source s;
  s.file = file;
  s.index = index;
  s.swizzle = swizzle;
  return s;
}

inline cg::Instruction ins(cg::Opcode op, cg::RegisterType file, std::uint32_t index, std::uint8_t mask,
                           std::vector<cg::Source> sources) {
  cg::Instruction in;
  in.op = op;
  in.dst.file = file;
  in.dst.index = index;
  in.dst.mask = mask;
  for (const cg::Source& s : sources) in.src[in.source_count++] = s;
  return in;
}

}  // namespace hand_built
