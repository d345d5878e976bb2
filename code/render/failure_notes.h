// Plain sentences on standard error beside the program's own reports (message boxes and
// assertion reports, which stay exactly as they are). The files are compiled every frame,
// so a note is said once while its failure lasts, and when it clears one line says so.
// A frame opens and closes a round; a subject not noted in a round has cleared.
#pragma once

#include <string>

namespace render {

void begin_note_round();
// Says `text` unless it is what `subject` said last; `cleared` is kept for the end.
void note_failure(const std::string& subject, const std::string& text, const std::string& cleared);
// Says the cleared line of every subject not noted since begin_note_round, and forgets it.
void end_note_round();

// A successful compile's warnings, said once for each distinct source of `file`.
void note_warnings(const std::string& file, const std::string& source, const std::string& listing);

}  // namespace render
