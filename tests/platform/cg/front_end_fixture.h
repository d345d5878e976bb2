// Helpers the front end's tests share: compile a snippet from memory, and find a
// diagnostic by code and line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/cg/front_end/front_end.h"

namespace cg_test {

inline cg::FrontEndResult compile(std::string_view source, cg::Profile profile = cg::Profile::kPs30,
                                  std::string_view entry = "main",
                                  const cg::MemoryIncludeResolver& includes = {},
                                  const std::vector<cg::Define>& defines = {}) {
  return cg::compile_front_end(source, "test.cg", includes, profile, entry, defines);
}

// "code@line" of every diagnostic, in order, e.g. {"3001@4", "4003@7"}.
inline std::vector<std::string> codes(const cg::FrontEndResult& r) {
  std::vector<std::string> out;
  for (const cg::Diagnostic& d : r.diagnostics) {
    out.push_back(std::to_string(static_cast<int>(d.code)) + "@" + std::to_string(d.loc.line));
  }
  return out;
}

inline const cg::Diagnostic* find(const cg::FrontEndResult& r, cg::DiagCode code) {
  for (const cg::Diagnostic& d : r.diagnostics) {
    if (d.code == code) return &d;
  }
  return nullptr;
}

}  // namespace cg_test
