// Diagnostics as a person reads them: the message line, then the source line it points
// into and a caret under the column (tabs kept, so the caret lines up in a terminal;
// control bytes escaped, the caret moved past their escapes).
#include "platform/cg/front_end/diagnostics.h"

namespace cg {

void DiagnosticList::error(DiagCode code, SourceLoc loc, std::string message) {
  ++errors_;
  if (diagnostics_.size() < kMaxDiagnostics) {
    diagnostics_.push_back({Severity::kError, code, loc, std::move(message)});
  } else if (diagnostics_.size() == kMaxDiagnostics) {
    diagnostics_.push_back({Severity::kError, DiagCode::kTooManyDiagnostics, loc,
                            "too many errors; the rest are not listed"});
  }
}

void DiagnosticList::warning(DiagCode code, SourceLoc loc, std::string message) {
  if (diagnostics_.size() < kMaxDiagnostics) {
    diagnostics_.push_back({Severity::kWarning, code, loc, std::move(message)});
  }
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

}  // namespace

std::string format_listing(const std::vector<Diagnostic>& diagnostics,
                           const std::vector<SourceFile>& files) {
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
    out += "  ";
    append_escaped(out, line);
    out += "\n  ";
    std::size_t column = d.loc.column > 0 ? d.loc.column - 1 : 0;
    for (std::size_t i = 0; i < column && i < line.size(); ++i)
      out += line[i] == '\t' ? "\t" : is_control(line[i]) ? "    " : " ";
    out += "^\n";
  }
  return out;
}

}  // namespace cg
