// The profile table. Numbers come from the device's register-file declarations so the
// compiler never promises a program the device would refuse.
#include "platform/cg/front_end/profile_limits.h"

#include <cstring>

#include "platform/d3d9/shader/isa.h"

namespace cg {
namespace {

// Builds the limit rows at compile time and answers each lookup with a linear scan over them. The
// rows are layered: a pixel or model 2 row starts as a copy of a fuller one and overwrites what
// differs, so a change to a base builder reaches the rows built on it. Lookups return a reference
// into static data, or to one shared default row when nothing matches, so callers always have a
// row to read.
constexpr int count(unsigned registers) { return static_cast<int>(registers); }

constexpr ProfileLimits vertex3(CGprofile p, const char* name) {
  ProfileLimits l;
  l.profile = p;
  l.name = name;
  l.checked_as = Profile::kVs30;
  l.temp_registers = count(d3d9::kTempRegisters);
  l.constant_registers = count(d3d9::kVertexFloatConstants);
  l.input_registers = count(d3d9::kVertexInputRegisters);
  l.output_registers = count(d3d9::kVertexOutputRegisters);
  l.samplers = count(d3d9::kVertexSamplers);
  return l;
}

// Temporaries, instruction slots and flow control carry over from the vertex row; a new
// stage-specific field has to be overwritten here.
constexpr ProfileLimits pixel3(CGprofile p, const char* name) {
  ProfileLimits l = vertex3(p, name);
  l.checked_as = Profile::kPs30;
  l.vertex = false;
  l.constant_registers = count(d3d9::kPixelFloatConstants);
  l.input_registers = count(d3d9::kPixelInputRegisters);
  l.output_registers = count(d3d9::kColorOutputs);
  l.samplers = count(d3d9::kSamplers);
  l.relative_constants = false;
  return l;
}

constexpr ProfileLimits vertex2(CGprofile p, const char* name) {
  ProfileLimits l = vertex3(p, name);
  l.checked_as = Profile::kVs20;
  l.major = 2;
  l.temp_registers = count(d3d9::kTempRegisters2);
  l.samplers = 0;
  l.instruction_slots = 256;
  l.flow_control = false;
  return l;
}

// Built on pixel3 rather than vertex2, so the model 2 changes are repeated here while the stage,
// samplers and missing relative constants are inherited.
constexpr ProfileLimits pixel2(CGprofile p, const char* name) {
  ProfileLimits l = pixel3(p, name);
  l.checked_as = Profile::kPs20;
  l.major = 2;
  l.temp_registers = count(d3d9::kTempRegisters2);
  l.constant_registers = count(d3d9::kPixelFloatConstants2);
  l.instruction_slots = 96;
  l.flow_control = false;
  return l;
}

// The first row of each front-end profile is the one profile_limits(Profile) gives.
constexpr ProfileLimits kProfiles[] = {
    vertex3(CG_PROFILE_VS_3_0, "vs_3_0"), pixel3(CG_PROFILE_PS_3_0, "ps_3_0"),
    vertex2(CG_PROFILE_VS_2_0, "vs_2_0"), vertex2(CG_PROFILE_VS_2_X, "vs_2_x"),
    pixel2(CG_PROFILE_PS_2_0, "ps_2_0"),  pixel2(CG_PROFILE_PS_2_X, "ps_2_x"),
};

// Its limits are the struct's ordinary defaults, so only the profile or name field tells it apart
// from a real row.
constexpr ProfileLimits kUnknown{};

}  // namespace

const ProfileLimits& profile_limits(CGprofile profile) {
  for (const ProfileLimits& p : kProfiles)
    if (p.profile == profile) return p;
  return kUnknown;
}

const ProfileLimits& profile_limits(Profile profile) {
  for (const ProfileLimits& p : kProfiles)
    if (p.checked_as == profile) return p;
  return kUnknown;
}

// An unlisted profile leaves *out unwritten.
bool compiler_profile(CGprofile profile, Profile* out) {
  const ProfileLimits& p = profile_limits(profile);
  if (p.profile == CG_PROFILE_UNKNOWN) return false;
  *out = p.checked_as;
  return true;
}

const char* profile_text(CGprofile profile) { return profile_limits(profile).name; }

CGprofile profile_named(const char* name) {
  for (const ProfileLimits& p : kProfiles)
    if (!std::strcmp(p.name, name)) return p.profile;
  return CG_PROFILE_UNKNOWN;
}

// A program compiled as vs_2_x reads "vs_2_0" here; profile_text keeps the difference.
const char* profile_name(Profile p) { return profile_limits(p).name; }

}  // namespace cg
