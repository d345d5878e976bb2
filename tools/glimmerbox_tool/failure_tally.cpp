/*
 * Counts the message boxes and assertion reports that arrive during an object's lifetime. The
 * constructor notes how long both running logs already are and silences the message box echo.
 * report() reads the logs from those marks on, and the destructor turns the echo back on.
 */
#include "failure_tally.h"

#include <map>
#include <string>

#include "platform/window/window_backend.h"
#include "render/check_report.h"

namespace tool {

FailureTally::FailureTally()
    : first_box_(window::shown_message_boxes().size()), first_check_(render::check_reports().size()) {
  window::set_message_box_echo(false);
}

FailureTally::~FailureTally() { window::set_message_box_echo(true); }

bool FailureTally::report(std::FILE* out) const {
  // In order of first appearance, so the list reads like the run.
  std::map<std::string, std::size_t> counts;
  // counts is sorted by text, so this second map keeps the positions: lines A, B, A give 0 to A
  // and 1 to B, with A counted twice.
  std::map<std::size_t, std::string> order;
  auto count = [&](const std::string& line) {
    if (counts[line]++ == 0) order[order.size()] = line;
  };
  const auto& boxes = window::shown_message_boxes();
  for (std::size_t i = first_box_; i < boxes.size(); ++i)
    count("message box \"" + boxes[i].caption + ": " + boxes[i].text + "\"");
  const auto& checks = render::check_reports();
  for (std::size_t i = first_check_; i < checks.size(); ++i)
    count("assertion report \"" + checks[i].text + "\" (" + checks[i].file + ", line " +
          std::to_string(checks[i].line) + ")");
  if (order.empty()) return false;
  std::fprintf(out, "the program reported failures:\n");
  for (const auto& [position, line] : order) std::fprintf(out, "  %zu x %s\n", counts[line], line.c_str());
  return true;
}

}  // namespace tool
