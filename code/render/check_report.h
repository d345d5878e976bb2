// Agreement checks between the program and its shader files. A failed check is reported
// as an assertion report (the check's text, the source file and the line) on standard
// error: once when it starts failing, and again only after it has passed and failed anew,
// since the files are recompiled every frame and a person fixes them while the program
// runs. The frame goes on with whatever the failed step left.
#pragma once

#include <string>
#include <vector>

namespace render {

struct CheckState {
  bool failing = false;
};

struct CheckReport {
  std::string text;
  std::string file;
  int line;
};

void report_check(CheckState& state, bool passed, const char* text, const char* file, int line);

// Every report written in this process, in order.
const std::vector<CheckReport>& check_reports();

}  // namespace render

// One state per call site, so each check keeps its own failing/passing history.
#define SHADER_CHECK(expression)                                                      \
  do {                                                                                \
    static render::CheckState check_state_;                                           \
    render::report_check(check_state_, static_cast<bool>(expression), #expression,    \
                         __FILE__, __LINE__);                                         \
  } while (0)
