// The written names of registers, usages, sampler types and comparisons, shared by the
// printer, the assembler and the validator's messages.
#pragma once

#include <string>
#include <string_view>

#include "platform/d3d9/shader/isa.h"

namespace d3d9 {

std::string register_name(RegisterType type, unsigned index);  // "r3", "oC0", "vPos", "aL"
const char* usage_name(Usage usage);                           // "texcoord"
const char* sampler_type_name(SamplerType type);               // "2d", "cube", "volume"
const char* comparison_name(Comparison comparison);            // "gt"

// Reverse lookups; false when the text is not a name.
bool parse_usage(std::string_view text, Usage* usage);
bool parse_sampler_type(std::string_view text, SamplerType* type);
bool parse_comparison(std::string_view text, Comparison* comparison);

}  // namespace d3d9
