// Locking and describing resources. A lock hands out the stored bytes themselves; an
// unlock rebuilds the level's sampled copy. Recorded draws are rasterised before a
// texture changes under them.
#include <atomic>
#include <cstring>

#include "platform/d3d9/resources.h"

namespace d3d9 {

// Every check comes before the wait and before *out is written, so a refused lock changes nothing.
HRESULT lock_level(TextureStorage& storage, const SharedDeviceLink& link, unsigned face, UINT level_index,
                   D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) {
  if (!out || level_index >= storage.levels()) return D3DERR_INVALIDCALL;
  StoredLevel& level = storage.level(face, level_index);
  if (level.locked) return D3DERR_INVALIDCALL;
  const TexelFormat& format = storage.format();
  size_t x = 0, y = 0;
  if (rect) {
    // Left and top are known to be non-negative, and right and bottom larger still, by the time
    // the unsigned casts are reached.
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        unsigned(rect->right) > level.width || unsigned(rect->bottom) > level.height)
      return D3DERR_INVALIDCALL;
    // Compressed levels lock whole blocks.
    if (format.block_bytes && (rect->left % 4 || rect->top % 4)) return D3DERR_INVALIDCALL;
    x = size_t(rect->left), y = size_t(rect->top);
  }
  // A read-only lock promises no writes, so recorded draws that sample this texture may stay
  // pending.
  if (!(flags & D3DLOCK_READONLY)) finish_pending_work(link);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(level.bytes.data());
  if (format.block_bytes) {
    // In compressed formats the pitch spans a row of 4x4 blocks. A rectangle at (8, 4) with 8-byte
    // blocks starts one pitch plus 16 bytes in.
    out->pBits = bytes + (y / 4) * level.pitch + (x / 4) * format.block_bytes;
  } else {
    out->pBits = bytes + y * level.pitch + x * format.bytes_per_texel;
  }
  out->Pitch = INT(level.pitch);
  level.locked = true;
  return D3D_OK;
}

HRESULT unlock_level(TextureStorage& storage, unsigned face, UINT level_index) {
  if (level_index >= storage.levels()) return D3DERR_INVALIDCALL;
  StoredLevel& level = storage.level(face, level_index);
  // Refusing an unmatched unlock also spares the refresh, which belongs after the caller has
  // finished writing.
  if (!level.locked) return D3DERR_INVALIDCALL;
  level.locked = false;
  storage.refresh(face, level_index);
  return D3D_OK;
}

HRESULT describe_level(const TextureStorage& storage, DWORD usage, D3DPOOL pool, UINT level_index,
                       D3DSURFACE_DESC* out) {
  if (!out || level_index >= storage.levels()) return D3DERR_INVALIDCALL;
  // Face 0 answers for all faces, since the faces of a cube texture share one size per level.
  const StoredLevel& level = storage.level(0, level_index);
  *out = D3DSURFACE_DESC{storage.format().format, D3DRTYPE_SURFACE, usage, pool, D3DMULTISAMPLE_NONE, 0,
                         level.width, level.height};
  return D3D_OK;
}

// The first stamp is 1, which leaves 0 free to mean that the contents may be changing. Relaxed
// order is enough because only the uniqueness of the number matters.
uint64_t next_contents_stamp() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** out, DWORD /*flags*/) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // Size 0 locks from the offset to the end.
  if (offset > bytes_.size() || (size != 0 && uint64_t(offset) + size > bytes_.size())) return D3DERR_INVALIDCALL;
  *out = bytes_.data() + offset;
  ++locks_;
  // Taken at Lock, but contents_stamp reports 0 until the last matching Unlock, so the new stamp
  // is seen only once writing is over.
  stamp_ = next_contents_stamp();
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  if (locks_ == 0) return D3DERR_INVALIDCALL;
  --locks_;
  return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = D3DVERTEXBUFFER_DESC{D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, usage_, pool_, UINT(bytes_.size()), fvf_};
  return D3D_OK;
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  // With a null out the call only reports the element count, so a caller can size its array first.
  if (out) {
    // The caller's array must hold the whole declaration, end marker included.
    if (*count != 0 && *count < elements_.size()) return D3DERR_INVALIDCALL;
    std::memcpy(out, elements_.data(), elements_.size() * sizeof(D3DVERTEXELEMENT9));
  }
  *count = UINT(elements_.size());
  return D3D_OK;
}

}  // namespace d3d9
