// Diagnostics as a person reads them: the message line, then the source line it points
// into and a caret under the column (tabs kept, so the caret lines up in a terminal;
// control bytes escaped, the caret moved past their escapes).
#include "platform/cg/front_end/diagnostics.h"

#include <algorithm>

namespace cg {

void DiagnosticList::error(DiagCode code, SourceLoc loc, std::string message) {
  add(Severity::kError, code, loc, std::move(message));
}

void DiagnosticList::warning(DiagCode code, SourceLoc loc, std::string message) {
  add(Severity::kWarning, code, loc, std::move(message));
}

void DiagnosticList::add(Severity severity, DiagCode code, SourceLoc loc, std::string message) {
  const bool noted = errors_left_out_ + warnings_left_out_ > 0;
  if (diagnostics_.size() - noted < kMaxDiagnostics) {
    // Before the note, which stays last (another list's count can come before the cap).
    errors_ += severity == Severity::kError;
    diagnostics_.insert(diagnostics_.end() - noted, {severity, code, loc, std::move(message)});
    return;
  }
  leave_out(severity == Severity::kError ? 1 : 0, severity == Severity::kWarning ? 1 : 0, loc);
}

void DiagnosticList::leave_out(int errors, int warnings, SourceLoc loc) {
  if (errors == 0 && warnings == 0) return;
  const bool noted = errors_left_out_ + warnings_left_out_ > 0;
  errors_ += errors;
  errors_left_out_ += errors;
  warnings_left_out_ += warnings;
  // One note after the kept ones, rewritten as more are left out: the listing says how many.
  // An error left out fails the compile, so the note is an error from then on.
  if (!noted) diagnostics_.push_back({Severity::kWarning, DiagCode::kTooManyDiagnostics, loc, ""});
  Diagnostic& note = diagnostics_.back();
  note.severity = errors_left_out_ > 0 ? Severity::kError : Severity::kWarning;
  auto count = [](int n, const char* what) { return std::to_string(n) + " more " + what + (n == 1 ? "" : "s"); };
  note.message = "too many diagnostics; ";
  if (errors_left_out_ > 0) note.message += count(errors_left_out_, "error");
  if (errors_left_out_ > 0 && warnings_left_out_ > 0) note.message += " and ";
  if (warnings_left_out_ > 0) note.message += count(warnings_left_out_, "warning");
  note.message += " not listed";
}

std::string format_diagnostic(const Diagnostic& d, const std::vector<SourceFile>& files) {
  std::string out;
  if (d.loc.file < files.size()) {
    out += files[d.loc.file].name;
  } else {
    out += "<unknown>";
  }
  if (d.loc.line > 0) out += "(" + std::to_string(d.loc.line) + ")";
  out += d.severity == Severity::kError ? " : error C" : " : warning C";
  out += std::to_string(static_cast<int>(d.code));
  out += ": ";
  out += d.message;
  return out;
}

namespace {

// The physical line `line` (1-based) of `text`, without its newline; false past the end.
bool source_line(const std::string& text, int line, std::string_view* out) {
  if (line < 1) return false;
  std::size_t start = 0;
  for (int i = 1; i < line; ++i) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) return false;
    start = nl + 1;
  }
  if (start > text.size()) return false;
  std::size_t end = text.find('\n', start);
  if (end == std::string::npos) end = text.size();
  std::string_view s(text.data() + start, end - start);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  *out = s;
  return true;
}

// A byte a terminal would act on or a C string would end at (NUL, escape, carriage
// return, DEL...) is shown as \xNN, so a listing is never cut or rewritten by its own
// source; a tab stays a tab.
bool is_control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7f;
}

void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (char c : text) {
    if (!is_control(c)) {
      out += c;
      continue;
    }
    const auto u = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
}

// The part of a line a listing quotes: [begin, end) around the caret, so a one-line source
// of megabytes gives a line of a terminal's width, not the whole file per message.
struct Excerpt {
  std::size_t begin, end;
};

// Columns a byte takes in the listing: an escape is four.
std::size_t shown_width(char c) { return is_control(c) ? 4 : 1; }

// A UTF-8 continuation byte: a cut there would split a character.
bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

Excerpt excerpt_around(std::string_view line, std::size_t caret) {
  caret = std::min(caret, line.size());
  std::size_t begin = caret, end = caret, budget = kListingLineWidth;
  // Half the width before the caret, the rest after it, then whatever the line's end left.
  for (std::size_t before = kListingLineWidth / 2; begin > 0 && shown_width(line[begin - 1]) <= before;) {
    const std::size_t width = shown_width(line[--begin]);
    before -= width;
    budget -= width;
  }
  while (end < line.size() && shown_width(line[end]) <= budget) budget -= shown_width(line[end++]);
  while (begin > 0 && shown_width(line[begin - 1]) <= budget) budget -= shown_width(line[--begin]);
  while (begin < caret && begin > 0 && continues_character(line[begin])) ++begin;
  while (end > caret && end < line.size() && continues_character(line[end])) --end;
  return {begin, end};
}

}  // namespace

std::string format_listing(const std::vector<Diagnostic>& diagnostics,
                           const std::vector<SourceFile>& files) {
  static constexpr std::string_view kCut = "...";
  std::string out;
  for (const Diagnostic& d : diagnostics) {
    append_escaped(out, format_diagnostic(d, files));
    out += '\n';
    if (d.loc.file >= files.size() || d.loc.line == 0) continue;
    const SourceFile& f = files[d.loc.file];
    std::string_view line;
    if (f.text.empty() ||
        !source_line(f.text, static_cast<int>(d.loc.line) - f.line_offset, &line)) {
      continue;
    }
    const std::size_t column = d.loc.column > 0 ? d.loc.column - 1 : 0;
    const Excerpt shown = excerpt_around(line, column);
    out += "  ";
    if (shown.begin > 0) out += kCut;
    append_escaped(out, line.substr(shown.begin, shown.end - shown.begin));
    if (shown.end < line.size()) out += kCut;
    out += "\n  ";
    if (shown.begin > 0) out.append(kCut.size(), ' ');
    for (std::size_t i = shown.begin; i < column && i < shown.end; ++i)
      out += line[i] == '\t' ? "\t" : is_control(line[i]) ? "    " : " ";
    out += "^\n";
  }
  return out;
}

}  // namespace cg
