// The profiles the compiler targets, one row each: the runtime's enumerant and spelling,
// the front end's profile (stage and shader model), and every limit a program meets in
// it, taken from the device's declarations. The checker, lowering, register allocation
// and the runtime all read this table, so one limit has one number and one message.
#pragma once

#include <cstdint>

#include "platform/cg/cg.h"

namespace cg {

// What the front end distinguishes: the stage and the shader model. vs_2_x and ps_2_x
// check as their 2_0 profile.
enum class Profile : std::uint8_t { kVs30, kPs30, kVs20, kPs20 };

constexpr bool is_vertex_profile(Profile p) { return p == Profile::kVs30 || p == Profile::kVs20; }
constexpr bool is_model3_profile(Profile p) { return p == Profile::kVs30 || p == Profile::kPs30; }

struct ProfileLimits {
  CGprofile profile = CG_PROFILE_UNKNOWN;
  const char* name = "unknown";
  Profile checked_as = Profile::kVs30;
  bool vertex = true;
  int major = 3;
  // Temporaries r0..: the device's register file for the model.
  int temp_registers = 32;
  // Float constant registers c0..: what the stage's constant file holds.
  int constant_registers = 256;
  // Varying registers: input v0.. and output o0.. (pixel programs: oC0..).
  int input_registers = 16;
  int output_registers = 12;
  // Sampler units: vertex texture fetch has four, pixel programs sixteen.
  int samplers = 4;
  // Instruction slots: what this device reports for shader model 3 (its validator's
  // bound); model 2 gives 256 (vertex) and 96 (pixel, 64 arithmetic + 32 texture).
  int instruction_slots = 32768;
  // if/rep/break in the device program; model 2 has only static loops, which lowering
  // unrolls.
  bool flow_control = true;
  // c[a0.x + n]: only vertex programs have an address register.
  bool relative_constants = true;
};

// The row of a runtime profile; a row named "unknown" for one the compiler lacks.
const ProfileLimits& profile_limits(CGprofile profile);
// The row the front end's profile stands for (vs_2_0 for Profile::kVs20).
const ProfileLimits& profile_limits(Profile profile);
bool compiler_profile(CGprofile profile, Profile* out);

// Spellings: "vs_3_0", "unknown" for none; and back, CG_PROFILE_UNKNOWN for a name that
// is no profile.
const char* profile_text(CGprofile profile);
CGprofile profile_named(const char* name);
const char* profile_name(Profile p);

}  // namespace cg
