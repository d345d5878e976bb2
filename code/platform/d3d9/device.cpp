// The device's calls: argument checks with the documented result codes, state kept in
// DeviceState, resources created on request, and the frame's recording and flush.
#include "platform/d3d9/device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include "platform/d3d9/caps.h"
#include "platform/d3d9/draw_path_setting.h"
#include "platform/d3d9/program_forms.h"
#include "platform/d3d9/texture_layout.h"
#include "platform/d3d9/usable_cpus.h"
#include "platform/d3d9/pipeline/output_merge.h"
#include "platform/d3d9/pipeline/pixel_rules.h"
#include "platform/d3d9/pipeline/bin.h"
#include "platform/d3d9/pipeline/raster.h"
#include "platform/d3d9/shader/executor.h"
#include "platform/window/window_backend.h"

namespace d3d9 {
namespace {

// A vertex buffer larger than this is refused with E_OUTOFMEMORY rather than attempted.
constexpr UINT kMaxVertexBufferBytes = 256u << 20;

// Room that must still be free for a drawing thread's storage to be made (its executor's
// machine and rows are a few hundred kilobytes).
constexpr size_t kThreadStorageHeadroom = 4u << 20;

// Every thread that draws makes its storage before its first draw; false when memory has run
// out. The C library ends the process when it cannot note that storage's clean-up (a few
// bytes), so the storage is made only once a much larger request has succeeded.
bool prepare_drawing_thread() {
  // The block is freed in the same statement, so nothing is reserved: it shows that 4 MiB could be
  // had just before the storage is made. Calling operator new directly matters, because a compiler
  // may leave out an unused new expression but not this call.
  try {
    ::operator delete(::operator new(kThreadStorageHeadroom));
    prepare_executor_thread();
    return true;
  } catch (const std::bad_alloc&) {
    // Failure is returned as a value because the function also serves as the pool's per-thread
    // callback; for the calling thread set_worker_count turns false back into bad_alloc.
    return false;
  }
}

// The environment variable wins when it begins with a number from 0 to 256; for unset, non-numeric
// or out-of-range text, such as -1 or 300, the count of usable CPUs is taken. A 0 is accepted here
// and raised to 1 by set_worker_count.
unsigned default_worker_count() {
  if (const char* text = std::getenv("GLIMMER_D3D9_WORKERS")) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end != text && value >= 0 && value <= 256) return unsigned(value);
  }
  return usable_cpus();
}

// Shared tail of the simple getters, so a null destination gives the same result code in each of
// them.
template <class T>
HRESULT copy_out(T* out, const T& value) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = value;
  return D3D_OK;
}

}  // namespace

// Sets up the link that resources reach the device through, the colour and depth memory, the tile
// frames and lastly the threads. Running out of memory for the buffers leaves null target
// pointers, while set_worker_count may still throw.
Device::Device(IDirect3D9* parent, const DeviceSettings& settings)
    : parent_(parent), link_(std::make_shared<DeviceLink>()), settings_(settings) {
  link_->device = this;
  reset_to_defaults(&state_, settings.width, settings.height, settings.depth);
  // Output merge reads and writes whole 2x2 quads; a quad on the last row or column of an
  // odd-sized target reaches one row or column further. Rows are padded to an even count
  // of pixels and one spare row follows, so those lanes land in memory no tile owns.
  // Rows and buffers also start on cache lines (64 bytes: 16 colour or 32 depth pixels),
  // so tiles side by side never share a line and their workers never contend for one.
  constexpr size_t kLine = 64;
  // Strides are in pixels. A width of 100 gives 112 colour pixels (448 bytes, 7 lines) and 128
  // depth pixels (256 bytes, 4 lines).
  const size_t colour_stride = (size_t(settings.width) + 15) & ~size_t(15);
  const size_t depth_stride = (size_t(settings.width) + 31) & ~size_t(31);
  const size_t rows = size_t(settings.height) + 1;
  try {
    // The extra kLine / 4 colour and kLine / 2 depth elements are 64 bytes each, the slack that
    // lets the start be moved up to a cache line. Depth starts at 0xFFFF, the farthest 16-bit
    // value.
    colour_.assign(colour_stride * rows + kLine / 4, 0);
    if (settings.depth) depth_.assign(depth_stride * rows + kLine / 2, 0xFFFF);
  } catch (const std::bad_alloc&) {
    // Both are emptied even if just the depth allocation failed, so target_ gets null for both
    // instead of a colour buffer without the depth that was asked for.
    colour_.clear();
    depth_.clear();
  }
  // Rounds an address up to the next multiple of 64: 0x1010 becomes 0x1040, and 0x1040 stays as it
  // is. The vectors still own the memory, so they must not be resized while target_ points into
  // them.
  auto aligned = [](auto* p) {
    uintptr_t address = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<decltype(p)>((address + kLine - 1) & ~uintptr_t(kLine - 1));
  };
  target_.colour = colour_.empty() ? nullptr : aligned(colour_.data());
  target_.colour_stride = int(colour_stride);
  target_.depth = settings.depth && !depth_.empty() ? aligned(depth_.data()) : nullptr;
  target_.depth_stride = int(depth_stride);
  target_.width = int(settings.width);
  target_.height = int(settings.height);
  // Clear reads this to decide whether the top byte of a colour is kept or zeroed.
  target_.keeps_alpha = settings.format == D3DFMT_A8R8G8B8;
  // Must come before set_worker_count, which reserves each thread's tile list from
  // frame_.tiles.size().
  frame_.resize(target_.width, target_.height);
  presented_frame_.resize(target_.width, target_.height);
  // The caller creates programs as well as drawing.
  prepare_program_offers();
  set_worker_count(default_worker_count());
  options_.reference = reference_path_from_environment();
}

// Recorded work is finished while the target and pool still exist. Then the shared link is
// emptied, so a resource that outlives the device gets D3DERR_INVALIDCALL from device_of instead
// of a dangling pointer.
Device::~Device() {
  finish_pending_work();
  link_->device = nullptr;
}

// Replaces the thread pool and the storage that is indexed by thread. The count includes the
// calling thread: 8 means seven helpers, and 0 is treated as 1, which means none. Pending work is
// finished first because it uses the pool and scratch about to be replaced. Throws bad_alloc when
// memory runs out.
void Device::set_worker_count(unsigned threads) {
  finish_pending_work();
  // Helpers may spin between jobs only while every thread has a CPU of its own; beyond that
  // a spinning helper takes the CPU of the thread that is about to hand out the next job.
  threads = std::max(threads, 1u);
  // All made before any is replaced: where memory runs out, the device keeps its old pool.
  if (!prepare_drawing_thread()) throw std::bad_alloc();
  auto pool = std::make_unique<WorkerPool>(threads - 1, threads <= usable_cpus(), &prepare_drawing_thread);
  // Sized by the threads the pool really has, which can be fewer than asked for;
  // finish_pending_work indexes scratch_ with the pool's thread number.
  std::vector<ShadeScratch> scratch(pool->threads());
  // Room for every tile up front: a worker never allocates.
  std::vector<std::vector<unsigned>> unsent_tiles(pool->threads());
  for (std::vector<unsigned>& tiles : unsent_tiles) tiles.reserve(frame_.tiles.size());
  // From here on there are just moves, which do not throw, so pool, scratch and tile lists change
  // together.
  pool_ = std::move(pool);
  scratch_ = std::move(scratch);
  unsent_tiles_ = std::move(unsent_tiles);
  // Too few threads is not an error: the device goes on with those that started and says so on
  // standard error.
  if (!pool_->start_problem().empty())
    std::fprintf(stderr, "the device draws with %u of %u threads: no more could start (%s)\n", pool_->threads(),
                 threads, pool_->start_problem().c_str());
}

// Brings the target up to date with everything recorded: waits for the presented frame, then
// rasterises the current one tile by tile on the pool and leaves it empty. It must run before
// anything that relies on finished pixels or replaces the pool. Memory failures are noted in
// drawing_ran_out_of_memory_ and do not reach the caller as exceptions.
void Device::finish_pending_work() {
  wait_for_presented_frame();
  if (frame_.empty()) {
    // A frame can count as empty and still hold draws or triangles; dropping them here keeps them
    // from piling up.
    if (!frame_.draws.empty() || !frame_.triangles.empty()) frame_.reset();
    return;
  }
  try {
    order_tiles(frame_);
    // Afterwards tile_order_ holds just the tiles with work, in the same order. If of four tiles
    // only 1 and 3 have any, it is {1, 3}: two items are run, and item 1 means tile 3.
    std::erase_if(tile_order_, [&](unsigned tile) { return frame_.tiles[tile].empty(); });
    // One item is one whole tile, so two threads do not work on the same tile's pixels, and each
    // thread uses its own scratch entry.
    pool_->run(tile_order_.size(), [&](size_t item, unsigned thread) {
      rasterise_tile(frame_, tile_order_[item], target_, options_, &scratch_[thread]);
    });
    // A worker's failure comes back as a flag of the pool, while one on this thread, such as
    // growing tile_order_, arrives as the exception below; both end in the same member.
    if (pool_->ran_out_of_memory()) drawing_ran_out_of_memory_ = true;
  } catch (const std::bad_alloc&) {
    drawing_ran_out_of_memory_ = true;
  }
  // Runs after a failure too, so work that could not be drawn is dropped and not tried again by
  // the next call.
  frame_.reset();
}

void Device::order_tiles(const Frame& frame) {
  // Screen order: one thread draws fastest walking memory forwards, and more each keep a
  // band of the screen from frame to frame (workers.h).
  tile_order_.resize(frame.tiles.size());
  // Six tiles give 0, 1, 2, 3, 4, 5. Empty tiles are still included here; finish_pending_work
  // removes them.
  std::iota(tile_order_.begin(), tile_order_.end(), 0u);
}

// Gives a resource's GetDevice-style caller the device with a reference added, which that caller
// must release. The output is cleared before the link is examined, so a failure leaves null there.
HRESULT device_of(const SharedDeviceLink& link, IDirect3DDevice9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!link || !link->device) return D3DERR_INVALIDCALL;
  link->device->AddRef();
  *out = link->device;
  return D3D_OK;
}

// For code that holds a link and not the device; once the device is gone there is nothing pending
// and this does nothing.
void finish_pending_work(const SharedDeviceLink& link) {
  if (link && link->device) link->device->finish_pending_work();
}

// ---- frame ---------------------------------------------------------------------------

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  describe_caps(caps);
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) {
  // Swap chain 0 is the one accepted, and its mode is the adapter's, asked of the parent object,
  // not the back buffer's size.
  if (swap_chain != 0 || !mode) return D3DERR_INVALIDCALL;
  return parent_.get()->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, mode);
}

// Records a clear in the frame, in order with the draws; pixels change when the tiles are
// rasterised. Each rectangle is cut to the viewport as it stands now, so a later SetViewport does
// not alter it.
HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD /*stencil*/) {
  if (flags == 0 || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
  // The depth buffer is D16: there is no stencil to clear.
  if (flags & D3DCLEAR_STENCIL) return D3DERR_INVALIDCALL;
  if ((flags & D3DCLEAR_ZBUFFER) && !target_.depth) return D3DERR_INVALIDCALL;
  if (count && !rects) return D3DERR_INVALIDCALL;
  // Written as a negated range test so that NaN, which fails both comparisons, is refused as well.
  if (!(z >= 0.0f && z <= 1.0f)) return D3DERR_INVALIDCALL;
  const D3DVIEWPORT9& vp = state_.viewport;
  ClearRecord clear;
  clear.colour = flags & D3DCLEAR_TARGET;
  clear.depth = flags & D3DCLEAR_ZBUFFER;
  // A target without alpha stores zero in the top byte: 0xFF102030 is recorded as 0x00102030.
  clear.colour_value = target_.keeps_alpha ? colour : (colour & 0x00FFFFFFu);
  clear.depth_value = pixel_rules::quantise_depth(z);
  // Clears reach only the viewport, and within it the rectangles when there are any.
  auto add = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    // With a viewport from 100 to 300, a rectangle from 50 to 400 becomes 100 to 300. Comparing in
    // 64 bits mixes signed corners with unsigned viewport fields correctly: a corner at -10 stays
    // below 0 instead of becoming a huge number. A rectangle wholly outside comes out with its end
    // before its start and is passed to bin_clear that way.
    clear.x0 = int(std::max<int64_t>(x0, vp.X));
    clear.y0 = int(std::max<int64_t>(y0, vp.Y));
    clear.x1 = int(std::min<int64_t>(x1, int64_t(vp.X) + vp.Width));
    clear.y1 = int(std::min<int64_t>(y1, int64_t(vp.Y) + vp.Height));
    bin_clear(&frame_, clear);
  };
  // Taken before the first record so that a call with several rectangles is all or nothing: if
  // memory runs out at the third, the first two are undone.
  const Frame::Mark before = frame_.mark();
  try {
    if (count == 0) {
      add(vp.X, vp.Y, int64_t(vp.X) + vp.Width, int64_t(vp.Y) + vp.Height);
    } else {
      for (DWORD i = 0; i < count; ++i) add(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    }
  } catch (const std::bad_alloc&) {
    frame_.undo_to(before);
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  // Scenes do not nest; a second begin without an end is refused and leaves the first one open.
  if (in_scene_) return D3DERR_INVALIDCALL;
  in_scene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (!in_scene_) return D3DERR_INVALIDCALL;
  // Just the flag changes; recorded work stays in the frame.
  in_scene_ = false;
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* vp) {
  if (!vp || vp->Width == 0 || vp->Height == 0) return D3DERR_INVALIDCALL;
  // Added in 64 bits because the sum can wrap in 32: X = 0xFFFFFFFF with Width = 2 would give 1
  // and pass. Keeping the viewport inside the back buffer also keeps Clear's rectangles inside it.
  if (uint64_t(vp->X) + vp->Width > settings_.width || uint64_t(vp->Y) + vp->Height > settings_.height)
    return D3DERR_INVALIDCALL;
  // The negated form refuses NaN too. MinZ greater than MaxZ is accepted, as each is checked only
  // against 0 and 1.
  if (!(vp->MinZ >= 0.0f && vp->MinZ <= 1.0f && vp->MaxZ >= 0.0f && vp->MaxZ <= 1.0f)) return D3DERR_INVALIDCALL;
  state_.viewport = *vp;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp) { return copy_out(vp, state_.viewport); }

// ---- state ---------------------------------------------------------------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // The unsigned cast makes one comparison cover negative values as well. Just the index is
  // checked; the value is stored as given.
  if (DWORD(state) >= kRenderStateCount) return D3DERR_INVALIDCALL;
  state_.render[state] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (DWORD(state) >= kRenderStateCount) return D3DERR_INVALIDCALL;
  return copy_out(value, state_.render[state]);
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
  // Null means there is no matrix kept for this type, so an unknown type and a null matrix are
  // refused alike and nothing is written.
  D3DMATRIX* slot = transform_slot(&state_, type);
  if (!slot || !matrix) return D3DERR_INVALIDCALL;
  *slot = *matrix;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) {
  D3DMATRIX* slot = transform_slot(&state_, type);
  if (!slot) return D3DERR_INVALIDCALL;
  return copy_out(matrix, *slot);
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  // Type 0 is refused because the Direct3D enumeration begins at 1; entry 0 of each stage's array
  // is not reachable through these calls.
  if (stage >= kTextureStageCount || DWORD(type) == 0 || DWORD(type) >= kTextureStageStateCount)
    return D3DERR_INVALIDCALL;
  state_.stage[stage][type] = value;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (stage >= kTextureStageCount || DWORD(type) == 0 || DWORD(type) >= kTextureStageStateCount)
    return D3DERR_INVALIDCALL;
  return copy_out(value, state_.stage[stage][type]);
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  // Turns the API's sampler number into an index, negative when there is none. The same index
  // serves state_.sampler here and textures_ in SetTexture, so a sampler's states and its texture
  // stay matched.
  int slot = sampler_slot(sampler);
  if (slot < 0 || DWORD(type) == 0 || DWORD(type) >= kSamplerStateCount) return D3DERR_INVALIDCALL;
  state_.sampler[slot][type] = value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  int slot = sampler_slot(sampler);
  if (slot < 0 || DWORD(type) == 0 || DWORD(type) >= kSamplerStateCount) return D3DERR_INVALIDCALL;
  return copy_out(value, state_.sampler[slot][type]);
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  int slot = sampler_slot(stage);
  if (slot < 0) return D3DERR_INVALIDCALL;
  // An object that implements the interface but is not one of this device's texture classes is
  // refused. A null texture passes and empties the slot.
  if (texture && !dynamic_cast<TextureResource*>(texture)) return D3DERR_INVALIDCALL;
  textures_[slot].reset(texture);
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  int slot = sampler_slot(stage);
  if (slot < 0 || !texture) return D3DERR_INVALIDCALL;
  *texture = textures_[slot].share();
  return D3D_OK;
}

// ---- resources -----------------------------------------------------------------------

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DTexture9** out, void* /*shared*/) {
  // The output is cleared before the other checks, so every later failure leaves null there and
  // not the caller's old pointer.
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const TexelFormat* texel = texel_format(format);
  if (!texel || DWORD(pool) > D3DPOOL_SCRATCH || width == 0 || height == 0) return D3DERR_INVALIDCALL;
  // Only the back buffer is rendered to; textures are sampled, never targets.
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  // The level count may not exceed a full chain down to 1x1, which for 256x64 is nine levels. Zero
  // passes this test and goes to TextureStorage::create as it is.
  if (width > kMaxTextureSize || height > kMaxTextureSize || levels > full_chain_levels(width, height))
    return D3DERR_INVALIDCALL;
  auto storage = TextureStorage::create(*texel, width, height, levels, 1);
  // Arguments have all been checked by now, so missing storage is reported as lack of memory. The
  // object itself is made with the non-throwing new for the same result code.
  if (!storage) return E_OUTOFMEMORY;
  *out = new (std::nothrow) Texture2D(link_, std::move(storage), usage, pool);
  return *out ? D3D_OK : E_OUTOFMEMORY;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DCubeTexture9** out, void* /*shared*/) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const TexelFormat* texel = texel_format(format);
  if (!texel || DWORD(pool) > D3DPOOL_SCRATCH || edge == 0 || edge > kMaxTextureSize) return D3DERR_INVALIDCALL;
  if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  if (levels > full_chain_levels(edge, edge)) return D3DERR_INVALIDCALL;
  // A cube is six square faces in one storage, where CreateTexture asks for one; width and height
  // are both the edge.
  auto storage = TextureStorage::create(*texel, edge, edge, levels, 6);
  if (!storage) return E_OUTOFMEMORY;
  *out = new (std::nothrow) CubeTexture(link_, std::move(storage), usage, pool);
  return *out ? D3D_OK : E_OUTOFMEMORY;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** out,
                                   void* /*shared*/) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (length == 0 || DWORD(pool) > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
  // A vertex format of 0 is allowed and means the buffer names none; any other must be one that
  // layout_from_fvf can lay out.
  if (fvf && !layout_from_fvf(fvf, nullptr)) return D3DERR_INVALIDCALL;
  if (length > kMaxVertexBufferBytes) return E_OUTOFMEMORY;
  // Both the zero-filled bytes and the object may throw. The output is assigned after both
  // succeed, so on failure it keeps the null set above.
  try {
    *out = new VertexBuffer(link_, std::vector<uint8_t>(length, 0), usage, fvf, pool);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  UINT count = 0;
  try {
    auto layout = make_vertex_layout(elements, &count, nullptr);
    // The count is used after this check, since it tells how many of the caller's elements the
    // declaration copies.
    if (!layout) return D3DERR_INVALIDCALL;
    *out = new VertexDeclaration(link_, std::vector<D3DVERTEXELEMENT9>(elements, elements + count), std::move(layout));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return D3D_OK;
}

// ---- vertex input --------------------------------------------------------------------

HRESULT Device::SetFVF(DWORD fvf) {
  // Zero clears the format and its layout but leaves a vertex declaration in place.
  if (fvf == 0) {
    fvf_ = 0;
    fvf_layout_.reset();
    return D3D_OK;
  }
  std::shared_ptr<const VertexLayout> layout;
  // The layout is built in a local first, so a bad format or lack of memory leaves the current
  // vertex input as it was.
  try {
    layout = layout_from_fvf(fvf, nullptr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!layout) return D3DERR_INVALIDCALL;
  fvf_ = fvf;
  fvf_layout_ = std::move(layout);
  // A format and a declaration exclude each other: setting a real one of either drops the other,
  // here and in SetVertexDeclaration.
  declaration_.reset(nullptr);
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) { return copy_out(fvf, fvf_); }

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
  if (decl && !dynamic_cast<VertexDeclaration*>(decl)) return D3DERR_INVALIDCALL;
  declaration_.reset(decl);
  // Null removes the declaration alone; a format, if set, stays.
  if (decl) fvf_ = 0, fvf_layout_.reset();
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) {
  if (!decl) return D3DERR_INVALIDCALL;
  *decl = declaration_.share();
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  // Stream number and stride are checked here but the offset is stored unchecked against the
  // buffer's length. A null buffer is accepted and its offset and stride are still recorded.
  if (stream >= kStreamCount || stride > kMaxStreamStride) return D3DERR_INVALIDCALL;
  if (buffer && !dynamic_cast<VertexBuffer*>(buffer)) return D3DERR_INVALIDCALL;
  streams_[stream].buffer.reset(buffer);
  streams_[stream].offset = offset;
  streams_[stream].stride = stride;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  // All three outputs are required and tested before any is written, so a refused call changes
  // none.
  if (stream >= kStreamCount || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  *buffer = streams_[stream].buffer.share();
  *offset = streams_[stream].offset;
  *stride = streams_[stream].stride;
  return D3D_OK;
}

// ---- programs and constants ------------------------------------------------------------

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  // A shader object of another class is refused, and null is accepted as no vertex shader.
  if (shader && !dynamic_cast<VertexProgramObject*>(shader)) return D3DERR_INVALIDCALL;
  vertex_shader_.reset(shader);
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = vertex_shader_.share();
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  if (shader && !dynamic_cast<PixelProgramObject*>(shader)) return D3DERR_INVALIDCALL;
  pixel_shader_.reset(shader);
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = pixel_shader_.share();
  return D3D_OK;
}

namespace {

// Registers [start, start + count) of a bank of `registers` registers of `width` values.
template <class T>
HRESULT write_bank(T* bank, size_t registers, size_t width, UINT start, const T* data, UINT count) {
  // The 64-bit sum cannot wrap. In a bank of 256 registers, start 250 with count 6 ends at 256 and
  // passes, while count 7 is refused whole, not cut short. Null data is allowed when the count is
  // 0.
  if (uint64_t(start) + count > registers || (count && !data)) return D3DERR_INVALIDCALL;
  // Start 3 and count 2 with width 4 copies 8 values to offset 12. A count of 0 skips the copy
  // because memcpy must not be given a null pointer even for no bytes.
  if (count) std::memcpy(bank + size_t(start) * width, data, size_t(count) * width * sizeof(T));
  return D3D_OK;
}

template <class T>
HRESULT read_bank(const T* bank, size_t registers, size_t width, UINT start, T* data, UINT count) {
  // Same bounds as write_bank, so any range that can be set can also be read back.
  if (uint64_t(start) + count > registers || (count && !data)) return D3DERR_INVALIDCALL;
  if (count) std::memcpy(data, bank + size_t(start) * width, size_t(count) * width * sizeof(T));
  return D3D_OK;
}

}  // namespace

HRESULT Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  // The two-dimensional array is passed as its first value, with four floats to a register; start
  // and count are in registers, not floats.
  return write_bank(&state_.vs_float[0][0], kVertexFloatConstants, 4, start, data, count);
}
HRESULT Device::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
  return read_bank(&state_.vs_float[0][0], kVertexFloatConstants, 4, start, data, count);
}
HRESULT Device::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
  return write_bank(&state_.vs_int[0][0], kIntConstants, 4, start, data, count);
}
HRESULT Device::GetVertexShaderConstantI(UINT start, int* data, UINT count) {
  return read_bank(&state_.vs_int[0][0], kIntConstants, 4, start, data, count);
}
HRESULT Device::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
  // Boolean registers hold one value each, hence the width of 1 and the flat array.
  return write_bank(state_.vs_bool, kBoolConstants, 1, start, data, count);
}
HRESULT Device::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) {
  return read_bank(state_.vs_bool, kBoolConstants, 1, start, data, count);
}
HRESULT Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  // The pixel stage has its own banks and its own float register limit, so writing a register here
  // leaves the vertex register of the same number alone.
  return write_bank(&state_.ps_float[0][0], kPixelFloatConstants, 4, start, data, count);
}
HRESULT Device::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
  return read_bank(&state_.ps_float[0][0], kPixelFloatConstants, 4, start, data, count);
}
HRESULT Device::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
  return write_bank(&state_.ps_int[0][0], kIntConstants, 4, start, data, count);
}
HRESULT Device::GetPixelShaderConstantI(UINT start, int* data, UINT count) {
  return read_bank(&state_.ps_int[0][0], kIntConstants, 4, start, data, count);
}
HRESULT Device::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
  return write_bank(state_.ps_bool, kBoolConstants, 1, start, data, count);
}
HRESULT Device::GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) {
  return read_bank(state_.ps_bool, kBoolConstants, 1, start, data, count);
}

}  // namespace d3d9
