// The allocated device program as the device's token stream: version, declarations of
// inputs, outputs and samplers, def constants, the instructions, the end token.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/cg/back_end/device_program.h"

namespace cg {

std::vector<std::uint32_t> encode(const DeviceProgram& program);

}  // namespace cg
