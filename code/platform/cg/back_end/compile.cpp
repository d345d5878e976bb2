// The compile pipeline, one function calling its stages in order, and the cache of
// finished programs that the runtime's per-frame recompiles hit.
#include "platform/cg/back_end/compile.h"

#include <cassert>
#include <cstring>
#include <deque>

#include "platform/cg/back_end/encode.h"
#include "platform/cg/back_end/lower.h"
#include "platform/cg/back_end/optimise.h"
#include "platform/cg/back_end/register_allocation.h"
#include "platform/files/bounded_read.h"

namespace cg {

bool parse_compile_args(const char** args, CompileOptions* options, std::string* error) {
  if (!args) return true;
  for (const char** a = args; *a; ++a) {
    std::string_view arg = *a;
    if (arg.starts_with("-D") && arg.size() > 2) {
      std::string_view body = arg.substr(2);
      Define d;
      std::size_t eq = body.find('=');
      d.name = std::string(body.substr(0, eq));
      if (eq != std::string_view::npos) d.value = std::string(body.substr(eq + 1));
      options->defines.push_back(std::move(d));
    } else if (arg == "-I") {
      if (!a[1]) {
        *error = "-I needs a directory";
        return false;
      }
      options->include_dirs.emplace_back(*++a);
    } else if (arg.starts_with("-I")) {
      options->include_dirs.emplace_back(arg.substr(2));
    } else {
      *error = "unknown compiler argument '" + std::string(arg) + "'";
      return false;
    }
  }
  return true;
}

CompileOutcome compile_program(std::string_view source, const std::string& file_name,
                               CGprofile profile, std::string_view entry,
                               const CompileOptions& options, const IncludeResolver* includes,
                               CompileTrace* trace) {
  CompileOutcome outcome;
  Profile compiler;
  if (!compiler_profile(profile, &compiler)) {
    outcome.listing = file_name + " : error C0000: unknown profile\n";
    return outcome;
  }
  FileIncludeResolver files(options.include_dirs);
  FrontEndResult front = compile_front_end(source, file_name, includes ? *includes : files, compiler,
                                           entry, options.defines);
  if (!front.ok()) {
    outcome.listing = front.listing;
    return outcome;
  }
  if (trace) trace->tree = front.program->dump();
  auto compiled = std::make_shared<CompiledProgram>();
  DiagnosticList back;
  SourceLoc where = front.program->entry ? front.program->entry->loc : SourceLoc{};
  bool ok = lower(*front.program, profile_limits(profile), &compiled->program, back);
  if (ok) {
    if (trace) trace->lowered = compiled->program.dump();
    optimise(compiled->program);
    if (trace) trace->optimised = compiled->program.dump();
    assert(verify_program(compiled->program, false).empty());
    ok = allocate_registers(compiled->program, back, where);
    assert(!ok || verify_program(compiled->program, true).empty());
  }
  if (!ok) {
    std::vector<Diagnostic> all = front.diagnostics;
    all.insert(all.end(), back.all().begin(), back.all().end());
    outcome.listing = format_listing(all, front.files);
    return outcome;
  }
  compiled->tokens = encode(compiled->program);
  outcome.listing = front.listing;
  outcome.program = std::move(compiled);
  return outcome;
}

namespace {

struct CacheEntry {
  std::string key;
  std::vector<SourceFile> included;  // each included file's name and text when compiled
  CompileOutcome outcome;
};

// A handful: the program compiles two shaders, a tool a few; a larger table would only
// hold stale edits.
constexpr std::size_t kCacheEntries = 16;

std::deque<CacheEntry>& cache() {
  static std::deque<CacheEntry> entries;
  return entries;
}

std::string cache_key(std::string_view source, const std::string& file_name, CGprofile profile,
                      std::string_view entry, const CompileOptions& options) {
  std::string key;
  key.reserve(source.size() + file_name.size() + entry.size() + 32);
  key += file_name;
  key += '\0';
  key += std::to_string(profile);
  key += '\0';
  key += entry;
  key += '\0';
  for (const Define& d : options.defines) {
    key += d.name;
    key += '=';
    key += d.value;
    key += '\0';
  }
  for (const std::string& dir : options.include_dirs) {
    key += dir;
    key += '\0';
  }
  key += source;
  return key;
}

bool unchanged(const SourceFile& file) {
  std::string text;
  return files::read_bounded(file.name, file.text.size(), text).ok() && text == file.text;
}

}  // namespace

CompileOutcome compile_program_cached(std::string_view source, const std::string& file_name,
                                      CGprofile profile, std::string_view entry,
                                      const CompileOptions& options) {
  std::string key = cache_key(source, file_name, profile, entry, options);
  for (const CacheEntry& e : cache()) {
    if (e.key != key) continue;
    bool fresh = true;
    for (const SourceFile& f : e.included) fresh = fresh && unchanged(f);
    if (fresh) return e.outcome;
    break;
  }
  // The included files as the front end read them: compile through a resolver that
  // records every text it hands out.
  class RecordingResolver final : public IncludeResolver {
   public:
    explicit RecordingResolver(std::vector<std::string> dirs) : files_(std::move(dirs)) {}
    IncludedText resolve(std::string_view including_file, std::string_view name,
                         std::uint64_t max_bytes) const override {
      IncludedText found = files_.resolve(including_file, name, max_bytes);
      if (found.status == files::ReadStatus::kRead) seen.push_back(SourceFile{found.name, found.text});
      return found;
    }
    mutable std::vector<SourceFile> seen;

   private:
    FileIncludeResolver files_;
  };
  RecordingResolver recorder(options.include_dirs);
  CompileOutcome outcome = compile_program(source, file_name, profile, entry, options, &recorder);
  if (!outcome.program) return outcome;
  std::erase_if(cache(), [&](const CacheEntry& e) { return e.key == key; });
  if (cache().size() >= kCacheEntries) cache().pop_front();
  cache().push_back(CacheEntry{std::move(key), std::move(recorder.seen), outcome});
  return outcome;
}

}  // namespace cg
