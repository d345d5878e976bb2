/*
 * Remembers the last sentence said for each subject and writes to standard error when that
 * sentence changes or its subject stops failing. The notes live across rounds, but the flag in
 * each lasts for one: begin_note_round lowers it, note_failure raises it, and end_note_round drops
 * the subjects where it is still down. Compile warnings take a separate path, keyed by file and a
 * hash of the source, and have no cleared line.
 */
#include "render/failure_notes.h"

#include <cstdio>
#include <functional>
#include <map>

namespace render {
namespace {

struct Note {
  std::string text;
  std::string cleared;
  bool noted_this_round = false;
};

// Subjects are a fixed set (two compiles, four uniforms, two samplers, the layout's and
// the link's semantics); the cap only guards against a source that invents many.
constexpr std::size_t kMaxSubjects = 256;

std::map<std::string, Note>& notes() {
  static std::map<std::string, Note> all;
  return all;
}

std::map<std::string, std::size_t>& warned_sources() {
  static std::map<std::string, std::size_t> all;
  return all;
}

void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

void begin_note_round() {
  for (auto& [subject, note] : notes()) note.noted_this_round = false;
}

void note_failure(const std::string& subject, const std::string& text, const std::string& cleared) {
  auto it = notes().find(subject);
  if (it == notes().end()) {
    if (notes().size() >= kMaxSubjects) return;
    it = notes().emplace(subject, Note{}).first;
  }
  Note& note = it->second;
  // Raised before the texts are compared, so a repeated failure stays silent yet still counts as
  // lasting.
  note.noted_this_round = true;
  note.cleared = cleared;
  if (note.text == text) return;
  note.text = text;
  say(text);
}

void end_note_round() {
  for (auto it = notes().begin(); it != notes().end();) {
    if (it->second.noted_this_round) {
      ++it;
      continue;
    }
    say(it->second.cleared);
    it = notes().erase(it);
  }
}

void note_warnings(const std::string& file, const std::string& source, const std::string& listing) {
  if (listing.empty()) return;
  const std::size_t fingerprint = std::hash<std::string>{}(source);
  auto it = warned_sources().find(file);
  if (it != warned_sources().end() && it->second == fingerprint) return;
  // A full table is emptied whole, so warnings already said may be said once more.
  if (warned_sources().size() >= kMaxSubjects) warned_sources().clear();
  warned_sources()[file] = fingerprint;
  std::fputs(listing.c_str(), stderr);
  if (listing.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace render
