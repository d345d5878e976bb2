// The front end's one call: the stages in order, each handing the next a plain value.
// Lexing starts only on a clean preprocess, and so on down: a later stage fed broken
// input would only add confusing follow-on errors. Warnings of every stage that ran
// are kept either way.
#include "platform/cg/front_end/front_end.h"

#include "platform/cg/front_end/check.h"
#include "platform/cg/front_end/lex.h"
#include "platform/cg/front_end/parse.h"
#include "platform/cg/front_end/program_storage.h"
#include "platform/cg/front_end/source_map.h"

namespace cg {

FrontEndResult compile_front_end(std::string_view source, std::string file_name,
                                 const IncludeResolver& includes, Profile profile,
                                 std::string_view entry, const std::vector<Define>& defines,
                                 FrontEndTrace* trace) {
  FrontEndResult result;
  DiagnosticList diagnostics;
  auto program = std::make_unique<Program>();
  program->profile = profile;

  PreprocessResult pre = preprocess(source, std::move(file_name), includes, defines, diagnostics);
  result.files = std::move(pre.files);
  for (const SourceFile& f : result.files) program->file_names.push_back(f.name);
  if (trace) trace->preprocessed = pre.text + "\n---- source map\n" + dump(pre.map);

  if (!diagnostics.has_errors()) {
    ProgramStorage& storage = *program->storage;
    storage.text = std::move(pre.text);
    TokenList tokens = lex(storage.text, pre.map, diagnostics);
    if (trace) trace->tokens = dump(tokens);
    if (!diagnostics.has_errors()) {
      program->declarations = parse(tokens, storage, diagnostics);
      if (!diagnostics.has_errors()) check(*program, entry, diagnostics);
    }
  }

  result.diagnostics = diagnostics.all();
  result.listing = format_listing(result.diagnostics, result.files);
  if (!diagnostics.has_errors()) result.program = std::move(program);
  return result;
}

}  // namespace cg
