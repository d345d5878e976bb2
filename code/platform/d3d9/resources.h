// The objects a device creates: textures, cube textures, vertex buffers, vertex
// declarations and programs. Each holds a link to its device that the device clears when
// it goes, so GetDevice on an object that outlived its device fails cleanly instead of
// touching freed memory.
#pragma once

#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/ref_counted.h"
#include "platform/d3d9/pipeline/texture_storage.h"
#include "platform/d3d9/pipeline/vertex_layout.h"

namespace d3d9 {

// Both types are used only through pointers in this header, and std::shared_ptr accepts an
// incomplete type, so neither definition is needed here.
class Device;
struct ShaderProgram;

// The pointer carries no reference: an object does not keep its device alive through the link.
// Code that needs the device should read it through the link each time, since a copied Device
// pointer would miss the moment it is cleared.
struct DeviceLink {
  Device* device = nullptr;
};
using SharedDeviceLink = std::shared_ptr<DeviceLink>;

// Every GetDevice below goes through this one function, so the case of a device that is gone is
// handled in a single place.
HRESULT device_of(const SharedDeviceLink& link, IDirect3DDevice9** out);
// Draws recorded but not yet rasterised may read what is about to be written.
void finish_pending_work(const SharedDeviceLink& link);

// What a sampler binding needs of either texture kind.
class TextureResource {
 public:
  virtual ~TextureResource() = default;
  // Sharing ownership lets a holder keep the texels after the texture object itself has been
  // released. The const view leaves changes to the lock path.
  virtual std::shared_ptr<const TextureStorage> storage() const = 0;
  virtual bool is_cube() const = 0;
};

// Lock bookkeeping shared by 2-D and cube textures.
HRESULT lock_level(TextureStorage& storage, const SharedDeviceLink& link, unsigned face, UINT level,
                   D3DLOCKED_RECT* out, const RECT* rect, DWORD flags);
// Must follow a successful lock_level on the same face and level; otherwise it fails.
HRESULT unlock_level(TextureStorage& storage, unsigned face, UINT level);
HRESULT describe_level(const TextureStorage& storage, DWORD usage, D3DPOOL pool, UINT level,
                       D3DSURFACE_DESC* out);

// Adds a device link, a usage and a pool to storage it uses as a single face, so each lock and
// unlock passes face 0. The work is done in the shared level functions.
class Texture2D final : public RefCounted<IDirect3DTexture9>, public TextureResource {
 public:
  Texture2D(SharedDeviceLink link, std::shared_ptr<TextureStorage> storage, DWORD usage, D3DPOOL pool)
      : link_(std::move(link)), storage_(std::move(storage)), usage_(usage), pool_(pool) {}
  HRESULT GetDevice(IDirect3DDevice9** out) override { return device_of(link_, out); }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD GetLevelCount() override { return storage_->levels(); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* out) override {
    return describe_level(*storage_, usage_, pool_, level, out);
  }
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD flags) override {
    // The link goes along because a writable lock has to finish the device's recorded draws first.
    return lock_level(*storage_, link_, 0, level, out, rect, flags);
  }
  HRESULT UnlockRect(UINT level) override { return unlock_level(*storage_, 0, level); }
  std::shared_ptr<const TextureStorage> storage() const override { return storage_; }
  bool is_cube() const override { return false; }

 private:
  SharedDeviceLink link_;
  std::shared_ptr<TextureStorage> storage_;
  DWORD usage_;
  D3DPOOL pool_;
};

// Differs from Texture2D only in its type answers and in taking a face from the caller, which has
// to be checked before it reaches the shared functions.
class CubeTexture final : public RefCounted<IDirect3DCubeTexture9>, public TextureResource {
 public:
  CubeTexture(SharedDeviceLink link, std::shared_ptr<TextureStorage> storage, DWORD usage, D3DPOOL pool)
      : link_(std::move(link)), storage_(std::move(storage)), usage_(usage), pool_(pool) {}
  HRESULT GetDevice(IDirect3DDevice9** out) override { return device_of(link_, out); }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  DWORD GetLevelCount() override { return storage_->levels(); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* out) override {
    return describe_level(*storage_, usage_, pool_, level, out);
  }
  HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* out, const RECT* rect,
                   DWORD flags) override {
    // The cast turns a negative face into a large number, so one comparison rejects both ends.
    // lock_level checks the level but not the face.
    if (DWORD(face) > 5) return D3DERR_INVALIDCALL;
    return lock_level(*storage_, link_, face, level, out, rect, flags);
  }
  HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override {
    if (DWORD(face) > 5) return D3DERR_INVALIDCALL;
    return unlock_level(*storage_, face, level);
  }
  std::shared_ptr<const TextureStorage> storage() const override { return storage_; }
  bool is_cube() const override { return true; }

 private:
  SharedDeviceLink link_;
  std::shared_ptr<TextureStorage> storage_;
  DWORD usage_;
  D3DPOOL pool_;
};

// A number no vertex buffer's contents have had before.
uint64_t next_contents_stamp();

// Keeps its contents in one vector that nothing here resizes after construction, so a pointer
// handed out by Lock stays valid as long as the buffer lives.
class VertexBuffer final : public RefCounted<IDirect3DVertexBuffer9> {
 public:
  VertexBuffer(SharedDeviceLink link, std::vector<uint8_t> bytes, DWORD usage, DWORD fvf, D3DPOOL pool)
      : link_(std::move(link)), bytes_(std::move(bytes)), usage_(usage), fvf_(fvf), pool_(pool) {}
  HRESULT GetDevice(IDirect3DDevice9** out) override { return device_of(link_, out); }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** out, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* out) override;
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Differs between buffers and after every Lock; 0 while locked, when the bytes may be
  // changing. Vertices shaded from the buffer stay good while it holds.
  uint64_t contents_stamp() const { return locks_ ? 0 : stamp_; }

 private:
  SharedDeviceLink link_;
  std::vector<uint8_t> bytes_;
  DWORD usage_;
  DWORD fvf_;
  D3DPOOL pool_;
  // A count, not a flag: locks may nest, and contents_stamp stays 0 until each has been matched by
  // an Unlock.
  unsigned locks_ = 0;
  // Drawn at construction so that two buffers differ even before their first Lock.
  uint64_t stamp_ = next_contents_stamp();
};

// Holds the same declaration twice: the elements as GetDeclaration returns them, and the layout
// that vertex fetching works from.
class VertexDeclaration final : public RefCounted<IDirect3DVertexDeclaration9> {
 public:
  VertexDeclaration(SharedDeviceLink link, std::vector<D3DVERTEXELEMENT9> elements,
                    std::shared_ptr<const VertexLayout> layout)
      : link_(std::move(link)), elements_(std::move(elements)), layout_(std::move(layout)) {}
  HRESULT GetDevice(IDirect3DDevice9** out) override { return device_of(link_, out); }
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) override;
  // Returned as a shared pointer so that a user can copy it and keep the layout beyond the
  // declaration's last Release.
  const std::shared_ptr<const VertexLayout>& layout() const { return layout_; }

 private:
  SharedDeviceLink link_;
  std::vector<D3DVERTEXELEMENT9> elements_;  // with the end marker
  std::shared_ptr<const VertexLayout> layout_;
};

// One body serves vertex and pixel programs. GetFunction is defined in programs.cpp and
// instantiated there for the two interfaces named below; a further interface would need its own
// instantiation in that file.
template <class Interface>
class ProgramObject final : public RefCounted<Interface> {
 public:
  ProgramObject(SharedDeviceLink link, std::shared_ptr<const ShaderProgram> program)
      : link_(std::move(link)), program_(std::move(program)) {}
  HRESULT GetDevice(IDirect3DDevice9** out) override { return device_of(link_, out); }
  HRESULT GetFunction(void* data, UINT* size) override;
  const std::shared_ptr<const ShaderProgram>& program() const { return program_; }

 private:
  SharedDeviceLink link_;
  // Const and shared: the compiled program can be held by others after this object is deleted, and
  // nobody can alter it through this pointer.
  std::shared_ptr<const ShaderProgram> program_;
};
using VertexProgramObject = ProgramObject<IDirect3DVertexShader9>;
using PixelProgramObject = ProgramObject<IDirect3DPixelShader9>;

}  // namespace d3d9
