/*
 * Turns an environment variable's text into the choice of drawing path. Matching is exact and
 * case-sensitive, and a mismatch leaves the parser's output untouched, so the fallback to the fast
 * path is the caller's.
 */
#include "platform/d3d9/draw_path_setting.h"

#include <cstdio>
#include <cstdlib>

namespace d3d9 {

bool parse_draw_path(std::string_view text, bool* reference) {
  if (text == "fast" || text == "reference") {
    *reference = text == "reference";
    return true;
  }
  return false;
}

bool reference_path_from_environment() {
  const char* text = std::getenv(kDrawPathVariable);
  if (!text || !*text) return false;
  bool reference = false;
  if (parse_draw_path(text, &reference)) return reference;
  std::fprintf(stderr, "%s='%s' is not a drawing path (fast or reference); drawing on the fast path\n",
               kDrawPathVariable, text);
  return false;
}

}  // namespace d3d9
