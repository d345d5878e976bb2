/*
 * Turns shader enums into their written names and back again. The two comparison functions share
 * one name table here, and the two usage functions share the table in usage_names.h, so each pair
 * stays in step. Sampler types are spelled out separately in both directions, so a new one has to
 * be added in two places.
 */
#include "platform/d3d9/shader/names.h"

#include <iterator>

#include "platform/d3d9/shader/usage_names.h"

namespace d3d9 {
namespace {

// Indexed by the comparison number minus one.
const char* const kComparisonNames[] = {"gt", "eq", "ge", "lt", "ne", "le"};

}  // namespace

// The index is dropped for oDepth and aL, and chosen by value for the misc registers:
// kMiscPosition prints as vPos, kMiscFace as vFace.
std::string register_name(RegisterType type, unsigned index) {
  std::string n = std::to_string(index);
  switch (type) {
    case RegisterType::kTemp: return "r" + n;
    case RegisterType::kInput: return "v" + n;
    case RegisterType::kConst: return "c" + n;
    case RegisterType::kAddress: return "a" + n;
    case RegisterType::kOutput: return "o" + n;
    case RegisterType::kConstInt: return "i" + n;
    case RegisterType::kColorOut: return "oC" + n;
    case RegisterType::kDepthOut: return "oDepth";
    case RegisterType::kSampler: return "s" + n;
    case RegisterType::kConstBool: return "b" + n;
    case RegisterType::kLoop: return "aL";
    case RegisterType::kMisc: return index == kMiscPosition ? "vPos" : index == kMiscFace ? "vFace" : "misc" + n;
    case RegisterType::kPredicate: return "p" + n;
  }
  // A type outside the cases still prints, by its number, so a message can name it.
  return "register_type" + std::to_string(unsigned(type)) + "_" + n;
}

const char* usage_name(Usage usage) {
  return unsigned(usage) < std::size(kUsageNames) ? kUsageNames[usage].data() : "unknown";
}

const char* sampler_type_name(SamplerType type) {
  switch (type) {
    case SamplerType::k2D: return "2d";
    case SamplerType::kCube: return "cube";
    case SamplerType::kVolume: return "volume";
    default: return "unknown";
  }
}

const char* comparison_name(Comparison comparison) {
  unsigned n = unsigned(comparison);
  // Comparisons count from 1, so 1 gives "gt" and 6 gives "le"; 0 would index before the table.
  return n >= 1 && n <= 6 ? kComparisonNames[n - 1] : "unknown";
}

// Leaves *usage untouched when it returns false.
bool parse_usage(std::string_view text, Usage* usage) {
  for (unsigned n = 0; n < std::size(kUsageNames); ++n)
    if (text == kUsageNames[n]) {
      *usage = Usage(n);
      return true;
    }
  return false;
}

bool parse_sampler_type(std::string_view text, SamplerType* type) {
  if (text == "2d") *type = SamplerType::k2D;
  else if (text == "cube") *type = SamplerType::kCube;
  else if (text == "volume") *type = SamplerType::kVolume;
  else return false;
  return true;
}

bool parse_comparison(std::string_view text, Comparison* comparison) {
  for (unsigned n = 0; n < std::size(kComparisonNames); ++n)
    if (text == kComparisonNames[n]) {
      *comparison = Comparison(n + 1);
      return true;
    }
  return false;
}

}  // namespace d3d9
