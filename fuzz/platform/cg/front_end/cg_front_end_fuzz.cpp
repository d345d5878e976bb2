// The front end over any bytes. Input: one byte choosing the profile, then the main
// source; a NUL splits off the text of "inc.cg", which the source may include (itself
// too). Whatever the input, the compile ends with a program or with errors, never both
// and never neither, and a checked program passes the tree verifier.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/cg/front_end/check.h"
#include "platform/cg/front_end/front_end.h"

namespace {

// Large inputs only slow the search; the limits they would reach have their own tests.
constexpr std::size_t kMaxInput = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxInput) return 0;
  static const cg::Profile kProfiles[] = {cg::Profile::kVs30, cg::Profile::kPs30, cg::Profile::kVs20,
                                          cg::Profile::kPs20};
  cg::Profile profile = kProfiles[data[0] & 3];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = rest.find('\0');
  std::string_view source = rest.substr(0, split);
  cg::MemoryIncludeResolver includes;
  if (split != std::string_view::npos) includes.add("inc.cg", std::string(rest.substr(split + 1)));

  cg::FrontEndResult r = cg::compile_front_end(source, "fuzz.cg", includes, profile, "main", {});
  bool has_error = false;
  for (const cg::Diagnostic& d : r.diagnostics) has_error |= d.severity == cg::Severity::kError;
  if (r.ok() == has_error) std::abort();
  if (has_error && r.listing.empty()) std::abort();
  if (r.ok()) {
    (void)r.program->dump();
    std::string why;
    if (!cg::verify_checked_tree(*r.program, &why)) {
      std::fprintf(stderr, "%s\n", why.c_str());
      std::abort();
    }
  }
  return 0;
}
