// The file loaders: read the file, decode it by content, plan the texture from the
// device's caps, create it (falling back to a wider format when the device refuses the
// stored one), and fill every level through LockRect.
#include "platform/d3dx/texture_loaders.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/d3dx/decoders.h"
#include "platform/d3dx/pixel_format.h"
#include "platform/d3dx/texture_builder.h"
#include "platform/files/bounded_read.h"

namespace d3dx {
namespace {

// A fixed array, not a string: the C library ends the process when it cannot note a thread's
// storage for clean-up, and the first failure to note here may be that memory ran out.
thread_local char last_error[1024];

HRESULT fail(HRESULT code, const std::string& reason) {
  const std::size_t n = std::min(reason.size(), sizeof last_error - 1);
  std::memcpy(last_error, reason.data(), n);
  last_error[n] = 0;
  return code;
}

HRESULT load_picture(const char* name, Image& image) {
  const DecodeLimits limits;
  std::vector<std::uint8_t> bytes;
  // A picture's data may end well before its file does (padding, a writer's leftovers): the
  // read stops there.
  files::ReadResult read = files::read_bounded(name, limits.max_file_bytes, bytes, [](const std::uint8_t* b, std::size_t n) {
    return picture_data_end(Bytes(b, n));
  });
  if (!read.ok()) return fail(D3DXERR_INVALIDDATA, read.problem);
  if (bytes.empty()) return fail(D3DXERR_INVALIDDATA, std::string("'") + name + "' is empty");
  DecodeResult r = decode_picture(bytes, limits);
  if (!r.ok()) return fail(D3DXERR_INVALIDDATA, r.reason);
  image = std::move(r.image);
  return D3D_OK;
}

HRESULT device_limits(IDirect3DDevice9* device, DeviceLimits& limits, bool& cube_maps) {
  D3DCAPS9 caps{};
  HRESULT hr = device->GetDeviceCaps(&caps);
  if (hr != D3D_OK) return fail(hr, "the device's caps cannot be read");
  // A reported maximum of 0 keeps the default of 4096. Passed on, it would be floored to 1 and
  // shrink every texture to a single pixel. The aspect ratio is copied even when 0, which already
  // means no limit.
  if (caps.MaxTextureWidth) limits.max_width = caps.MaxTextureWidth;
  if (caps.MaxTextureHeight) limits.max_height = caps.MaxTextureHeight;
  limits.max_aspect = caps.MaxTextureAspectRatio;
  limits.square_only = caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY;
  limits.mipmap = caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP;
  limits.cube_mipmap = caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP;
  cube_maps = caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP;
  return D3D_OK;
}

void copy_rows(const Surface& level, D3DFORMAT format, const D3DLOCKED_RECT& locked) {
  const std::size_t row = row_bytes(format, level.width);
  const std::uint32_t rows = row_count(format, level.height);
  auto* dst = static_cast<std::uint8_t*>(locked.pBits);
  // The source advances by the packed row size and the destination by Pitch, so padding at the end
  // of a locked row is skipped, not written.
  for (std::uint32_t y = 0; y < rows; ++y)
    std::copy_n(level.bytes.data() + y * row, row, dst + std::ptrdiff_t(y) * locked.Pitch);
}

// Owns a new texture until it is handed to the caller, so no path leaks it.
template <typename Texture>
struct Owned {
  Texture* texture = nullptr;
  ~Owned() {
    if (texture) texture->Release();
  }
  // Clearing the member stops the destructor from releasing the texture, so the caller receives
  // the one reference held here.
  Texture* hand_over() {
    Texture* t = texture;
    texture = nullptr;
    return t;
  }
};

// Fills one face's levels with every level locked at once: straight into the texture
// when its rows are packed (no copy, no buffer of our own), else through our own levels.
template <typename Lock, typename Unlock>
HRESULT fill_levels(const Image& image, std::uint32_t face, const TextureShape& shape, Lock lock, Unlock unlock) {
  std::vector<D3DLOCKED_RECT> locked(shape.levels);
  std::uint32_t count = 0;
  HRESULT hr = D3D_OK;
  // After this loop count is the number of levels really locked. If level 2 fails, count is 2 and
  // the last loop unlocks levels 0 and 1 only, while hr keeps the failing code.
  for (; count < shape.levels; ++count)
    if ((hr = lock(count, &locked[count])) != D3D_OK) break;
  if (hr == D3D_OK) {
    bool packed = true;
    std::vector<std::uint8_t*> out(shape.levels);
    for (std::uint32_t l = 0; l < shape.levels; ++l) {
      // A single padded level sends the whole face through our own buffers. For example, a
      // 1-pixel-wide 32-bit level has 4-byte rows, so a Pitch of 8 there clears packed even if
      // level 0 matched.
      packed = packed && std::uint64_t(locked[l].Pitch) == row_bytes(shape.format, std::max(1u, shape.width >> l));
      out[l] = static_cast<std::uint8_t*>(locked[l].pBits);
    }
    if (packed) {
      // For 32-bit formats each smaller level is halved from the one above by reading it back from
      // out, so all levels must stay locked until this returns.
      build_levels_into(image, face, shape, out);
    } else {
      std::vector<Surface> levels = build_levels(image, face, shape);
      for (std::uint32_t l = 0; l < shape.levels; ++l) copy_rows(levels[l], shape.format, locked[l]);
    }
  }
  for (std::uint32_t l = 0; l < count; ++l) unlock(l);
  return hr;
}

std::string device_problem(const char* what, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (0x%08X)", what, static_cast<unsigned>(hr));
  return text;
}

}  // namespace

const char* last_load_error() { return last_error; }

}  // namespace d3dx

using namespace d3dx;

namespace {

HRESULT create_texture(IDirect3DDevice9* pDevice, const char* pSrcFile, IDirect3DTexture9** ppTexture) {
  if (!pDevice || !pSrcFile || !ppTexture) return fail(D3DERR_INVALIDCALL, "null argument");
  Image image;
  if (HRESULT hr = load_picture(pSrcFile, image); hr != D3D_OK) return hr;
  DeviceLimits limits;
  bool cube_maps = false;
  if (HRESULT hr = device_limits(pDevice, limits, cube_maps); hr != D3D_OK) return hr;
  TextureShape shape = plan_texture(image, limits);

  Owned<IDirect3DTexture9> owned;
  IDirect3DTexture9*& texture = owned.texture;
  HRESULT hr = D3DERR_INVALIDCALL;
  for (D3DFORMAT format : format_preferences(image.format)) {
    hr = pDevice->CreateTexture(shape.width, shape.height, shape.levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr);
    if (hr == D3D_OK) {
      shape.format = format;
      break;
    }
  }
  if (hr != D3D_OK || !texture) return fail(hr != D3D_OK ? hr : D3DERR_INVALIDCALL, device_problem("CreateTexture", hr));
  shape.levels = texture->GetLevelCount();

  hr = fill_levels(
      image, 0, shape, [&](UINT l, D3DLOCKED_RECT* r) { return texture->LockRect(l, r, nullptr, 0); },
      [&](UINT l) { texture->UnlockRect(l); });
  if (hr != D3D_OK) return fail(hr, device_problem("LockRect", hr));
  *ppTexture = owned.hand_over();
  last_error[0] = 0;
  return D3D_OK;
}

HRESULT create_cube_texture(IDirect3DDevice9* pDevice, const char* pSrcFile, IDirect3DCubeTexture9** ppCubeTexture) {
  if (!pDevice || !pSrcFile || !ppCubeTexture) return fail(D3DERR_INVALIDCALL, "null argument");
  Image image;
  if (HRESULT hr = load_picture(pSrcFile, image); hr != D3D_OK) return hr;
  if (image.file_format != FileFormat::kDds || !image.cube)
    return fail(D3DXERR_INVALIDDATA, std::string("a ") + file_format_name(image.file_format) +
                                         " picture that is not a cube map cannot make a cube texture");
  if (image.faces != 6) return fail(D3DXERR_INVALIDDATA, "the cube map holds " + std::to_string(image.faces) + " of 6 faces");
  DeviceLimits limits;
  bool cube_maps = false;
  if (HRESULT hr = device_limits(pDevice, limits, cube_maps); hr != D3D_OK) return hr;
  if (!cube_maps) return fail(D3DERR_NOTAVAILABLE, "the device has no cube textures");
  TextureShape shape = plan_cube_texture(image, limits);

  Owned<IDirect3DCubeTexture9> owned;
  IDirect3DCubeTexture9*& texture = owned.texture;
  HRESULT hr = D3DERR_INVALIDCALL;
  for (D3DFORMAT format : format_preferences(image.format)) {
    hr = pDevice->CreateCubeTexture(shape.width, shape.levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr);
    if (hr == D3D_OK) {
      shape.format = format;
      break;
    }
  }
  if (hr != D3D_OK || !texture) return fail(hr != D3D_OK ? hr : D3DERR_INVALIDCALL, device_problem("CreateCubeTexture", hr));
  shape.levels = texture->GetLevelCount();

  for (std::uint32_t face = 0; face < 6; ++face) {
    const auto face_type = static_cast<D3DCUBEMAP_FACES>(face);
    hr = fill_levels(
        image, face, shape, [&](UINT l, D3DLOCKED_RECT* r) { return texture->LockRect(face_type, l, r, nullptr, 0); },
        [&](UINT l) { texture->UnlockRect(face_type, l); });
    if (hr != D3D_OK) return fail(hr, device_problem("LockRect", hr));
  }
  *ppCubeTexture = owned.hand_over();
  last_error[0] = 0;
  return D3D_OK;
}

// A picture that passes the decoders' limits can still meet a full heap; that is a
// result code here, never an exception escaping into the program.
template <typename Load>
HRESULT without_exceptions(Load load) {
  // Only std::bad_alloc is turned into a result code. Unwinding runs the Owned destructor first,
  // so a texture already created is released.
  try {
    return load();
  } catch (const std::bad_alloc&) {
    return fail(E_OUTOFMEMORY, "out of memory");
  }
}

}  // namespace

// On failure *ppTexture keeps whatever value it had, so callers must test the result and not the
// pointer.
HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* pDevice, const char* pSrcFile,
                                   IDirect3DTexture9** ppTexture) {
  return without_exceptions([&] { return create_texture(pDevice, pSrcFile, ppTexture); });
}

HRESULT D3DXCreateCubeTextureFromFileA(IDirect3DDevice9* pDevice, const char* pSrcFile,
                                       IDirect3DCubeTexture9** ppCubeTexture) {
  return without_exceptions([&] { return create_cube_texture(pDevice, pSrcFile, ppCubeTexture); });
}
