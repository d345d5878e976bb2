/*
 * Records each new check failure in one process-wide list and echoes it to standard error.
 */
#include "render/check_report.h"

#include <cstdio>

namespace render {

namespace {
// Constructed on first call, so static initialisation order cannot matter.
std::vector<CheckReport>& reports() {
  static std::vector<CheckReport> all;
  return all;
}
}  // namespace

void report_check(CheckState& state, bool passed, const char* text, const char* file, int line) {
  if (passed) {
    state.failing = false;
    return;
  }
  if (state.failing) return;
  state.failing = true;
  reports().push_back({text, file, line});
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, file, line);
}

// The list is live: a later failure may invalidate held iterators.
const std::vector<CheckReport>& check_reports() { return reports(); }

}  // namespace render
