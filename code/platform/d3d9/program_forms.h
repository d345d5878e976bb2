// A program's device form made ahead of CreateVertexShader or CreatePixelShader, on any
// thread: the runtime above makes it next to the compile that gave the tokens, where a
// CPU is spare, and offers it to the create call, which takes it in place of making the
// same form again. The call checks and returns exactly what it does without an offer.
#pragma once

#include <memory>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/shader/executor.h"

namespace d3d9 {

// What CreateVertexShader or CreatePixelShader makes of `function`: null where it fails.
// Reads nothing but the tokens.
std::shared_ptr<const ShaderProgram> make_program_form(const DWORD* function, ShaderKind kind);

// While it lives, a create call on this thread given this very `function` pointer and a
// program of `form`'s kind takes `form` (a null form offers nothing).
// Makes this thread's offer slot now (see prepare_executor_thread for why).
void prepare_program_offers();

class OfferedProgramForm {
 public:
  OfferedProgramForm(const DWORD* function, std::shared_ptr<const ShaderProgram> form);
  ~OfferedProgramForm();
  OfferedProgramForm(const OfferedProgramForm&) = delete;
  OfferedProgramForm& operator=(const OfferedProgramForm&) = delete;
};

}  // namespace d3d9
