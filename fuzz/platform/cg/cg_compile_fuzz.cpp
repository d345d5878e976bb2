// The compile from any bytes to device tokens. Input: one byte choosing the profile, then
// the main source; a NUL splits off the text of "inc.cg", which the source may include.
// Whatever the input, the compile gives a program or a listing with an error, and every
// program it gives is one the device accepts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/cg/back_end/compile.h"
#include "platform/cg/back_end/optimise.h"
#include "platform/d3d9/shader/executor.h"

namespace {

// Large inputs only slow the search; the limits they would reach have their own tests.
constexpr std::size_t kMaxInput = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  static const CGprofile kProfiles[] = {CG_PROFILE_VS_3_0, CG_PROFILE_PS_3_0, CG_PROFILE_VS_2_0, CG_PROFILE_PS_2_0};
  CGprofile profile = kProfiles[data[0] & 3];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = rest.find('\0');
  std::string_view source = rest.substr(0, split);
  cg::MemoryIncludeResolver includes;
  if (split != std::string_view::npos) includes.add("inc.cg", std::string(rest.substr(split + 1)));

  cg::CompileOutcome out = cg::compile_program(source, "fuzz.cg", profile, "main", {}, &includes);
  if (!out.program) {
    if (out.listing.find("error") == std::string::npos) std::abort();
    return 0;
  }
  std::string why = cg::verify_program(out.program->program, true);
  if (!why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
  }
  bool vertex = out.program->program.limits.vertex;
  auto shader = d3d9::shader_compile(out.program->tokens.data(), out.program->tokens.size(),
                                     vertex ? d3d9::ShaderKind::kVertex : d3d9::ShaderKind::kPixel, &why);
  if (!shader) {
    std::fprintf(stderr, "the device refused the program: %s\n%s", why.c_str(), out.program->program.dump().c_str());
    std::abort();
  }
  return 0;
}
