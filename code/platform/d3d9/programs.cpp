// Vertex and pixel program objects: the token stream is validated and compiled once,
// when the program is created, or was so ahead of it (program_forms.h); GetFunction
// gives the tokens back.
#include <cstring>
#include <new>

#include "platform/d3d9/device.h"
#include "platform/d3d9/program_forms.h"
#include "platform/d3d9/shader/executor.h"

namespace d3d9 {
namespace {

// The number of tokens through the first end token, or 0 when none appears within
// kMaxProgramTokens. The caller gives no length, so the first DWORD equal to the end token
// is the one bound on what may be read; a program whose instruction lengths run past it
// (or a data token that equals it) is malformed within that bound and the compiler says so.
size_t program_length(const DWORD* tokens) {
  for (size_t i = 0; i < kMaxProgramTokens; ++i)
    if (tokens[i] == kEndToken) return i + 1;
  return 0;
}

// The form offered on this thread, with the tokens it was made from.
struct Offer {
  const DWORD* function = nullptr;
  std::shared_ptr<const ShaderProgram> form;
};
thread_local Offer offered;

template <class Object, class Interface>
HRESULT create_program(const SharedDeviceLink& link, const DWORD* function, ShaderKind kind, Interface** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!function) return D3DERR_INVALIDCALL;
  std::shared_ptr<const ShaderProgram> program;
  if (function == offered.function && offered.form->kind == kind)
    program = offered.form;
  else
    program = make_program_form(function, kind);
  if (!program) return D3DERR_INVALIDCALL;
  *out = new (std::nothrow) Object(link, std::move(program));
  return *out ? D3D_OK : E_OUTOFMEMORY;
}

}  // namespace

std::shared_ptr<const ShaderProgram> make_program_form(const DWORD* function, ShaderKind kind) {
  size_t length = program_length(function);
  if (length == 0) return nullptr;
  return shader_compile(function, length, kind, nullptr);
}

OfferedProgramForm::OfferedProgramForm(const DWORD* function, std::shared_ptr<const ShaderProgram> form) {
  if (form) offered = {function, std::move(form)};
}

OfferedProgramForm::~OfferedProgramForm() { offered = Offer{}; }

void prepare_program_offers() { offered.function = nullptr; }

template <class Interface>
HRESULT ProgramObject<Interface>::GetFunction(void* data, UINT* size) {
  if (!size) return D3DERR_INVALIDCALL;
  UINT bytes = UINT(program_->tokens.size() * sizeof(DWORD));
  if (data) {
    if (*size < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(data, program_->tokens.data(), bytes);
  }
  *size = bytes;
  return D3D_OK;
}

template class ProgramObject<IDirect3DVertexShader9>;
template class ProgramObject<IDirect3DPixelShader9>;

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** out) {
  return create_program<VertexProgramObject>(link_, function, ShaderKind::kVertex, out);
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** out) {
  return create_program<PixelProgramObject>(link_, function, ShaderKind::kPixel, out);
}

}  // namespace d3d9
