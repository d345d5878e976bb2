// The device: every IDirect3DDevice9 call checks its arguments and updates DeviceState or
// records work into the frame; recorded work is rasterised, tile by tile on the worker
// threads, when Present (or anything that must see finished pixels) flushes it.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/d3d9/pipeline/device_state.h"
#include "platform/d3d9/pipeline/pipeline.h"
#include "platform/d3d9/ref_counted.h"
#include "platform/d3d9/resources.h"
#include "platform/d3d9/pipeline/shade.h"
#include "platform/d3d9/workers.h"
#include "platform/window/window_backend.h"

namespace d3d9 {

class InterpolantPlan;  // draw.cpp: a draw's interpolants, each vertex float at most once

struct DeviceSettings {
  HWND window = nullptr;
  unsigned width = 0, height = 0;
  D3DFORMAT format = D3DFMT_X8R8G8B8;
  bool depth = true;
};

class Device final : public RefCounted<IDirect3DDevice9> {
 public:
  Device(IDirect3D9* parent, const DeviceSettings& settings);
  // False when the surfaces could not be allocated.
  bool ready() const { return !colour_.empty(); }

  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z, DWORD stencil) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND override_window, const void* dirty) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;

  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;

  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, void* shared) override;
  HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DCubeTexture9** texture, void* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                             void* shared) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;

  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;

  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;

  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* data, UINT stride) override;

  // Rasterises everything recorded so far, after the frame Present handed to the workers.
  void finish_pending_work();
  void set_worker_count(unsigned threads);
  unsigned worker_count() const { return pool_->threads(); }
  void set_reference_path(bool reference) {
    finish_pending_work();
    options_.reference = reference;
  }
  bool reference_path() const { return options_.reference; }
  const RenderTarget& render_target() const { return target_; }

 private:
  ~Device() override;
  // vertex fetch -> shading -> clipping -> setup/bin for one draw.
  HRESULT draw(D3DPRIMITIVETYPE type, UINT primitives, const struct StreamInput* streams, size_t first_vertex);
  // draw(), failing with E_OUTOFMEMORY where memory runs out (the frame keeps the draws before).
  HRESULT draw_or_fail(D3DPRIMITIVETYPE type, UINT primitives, const struct StreamInput* streams, size_t first_vertex);
  // The pixel state a draw's record keeps: the merge, then the program's inputs, constants
  // and samplers, or the fixed-function stages.
  void record_pixel_work(const ShadedVertices& vertices, DrawRecord* record, std::vector<uint16_t>* flat_offsets);
  MergeSetup merge_setup() const;
  void record_program_pixels(const std::shared_ptr<const ShaderProgram>& program, InterpolantPlan* plan,
                             DrawRecord* record);
  void record_fixed_pixels(InterpolantPlan* plan, DrawRecord* record);
  SamplerSetup sampler_setup(unsigned slot) const;
  // The draw's vertex records from the cached whole-buffer shading (filled first when the
  // buffer, program, declaration or constants changed); false when the draw cannot use it.
  bool shade_from_whole_buffer(const std::shared_ptr<const ShaderProgram>& program,
                               const std::shared_ptr<const VertexLayout>& layout, const struct StreamInput* streams,
                               size_t first_vertex, size_t count, ShadedVertices* out);
  // tile_order_ for drawing the frame, in the order the pool's threads best share.
  void order_tiles(const Frame& frame);
  // Returns once the workers have finished the presented frame and it is on screen.
  void wait_for_presented_frame();
  // Returns once the workers have finished the presented frame and every tile of it is in
  // the client area, without showing it.
  void join_presented_frame();
  static bool presented_frame_done(void* device, bool wait);
  void copy_tile_to_client(unsigned tile);
  // The back buffer's pixels [x0, x1) x [y0, y1) handed to the window to copy.
  HRESULT show_whole_frame(HWND window, int x0, int y0, int x1, int y1);
  HRESULT present(const RECT* source, HWND override_window);

  ComRef<IDirect3D9> parent_;
  SharedDeviceLink link_;
  DeviceSettings settings_;
  DeviceState state_;
  ComRef<IDirect3DBaseTexture9> textures_[kSamplerSlots];
  struct Stream {
    ComRef<IDirect3DVertexBuffer9> buffer;
    UINT offset = 0, stride = 0;
  } streams_[kStreamCount];
  ComRef<IDirect3DVertexDeclaration9> declaration_;
  DWORD fvf_ = 0;
  std::shared_ptr<const VertexLayout> fvf_layout_;
  ComRef<IDirect3DVertexShader9> vertex_shader_;
  ComRef<IDirect3DPixelShader9> pixel_shader_;
  bool in_scene_ = false;
  // A vertex program's records for every vertex of a small vertex buffer, with what they
  // were shaded from. A mesh drawn in several ranges from one buffer (the cube's faces) is
  // shaded once: a batch costs the same for four vertices as for dozens.
  struct ShadedBufferKey {
    std::shared_ptr<const ShaderProgram> program;
    std::shared_ptr<const VertexLayout> layout;
    uint64_t stamps[kStreamCount] = {};
    size_t offsets[kStreamCount] = {}, strides[kStreamCount] = {};
    bool reference = false;
    float vs_float[kVertexFloatConstants][4];
    int vs_int[kIntConstants][4];
    BOOL vs_bool[kBoolConstants];
    // Constants compare by their bits: 0 and -0 may shade apart, and a NaN is itself.
    bool operator==(const ShadedBufferKey& other) const;
  };
  struct ShadedBuffer {
    ShadedBufferKey key;
    ShadedVertices vertices;
  };
  std::unique_ptr<ShadedBuffer> shaded_buffer_;

  std::vector<uint32_t> colour_;
  std::vector<uint16_t> depth_;
  RenderTarget target_;
  Frame frame_;
  // The frame Present handed to the workers, while they draw it and copy it to the window;
  // the next frame records into frame_ meanwhile.
  Frame presented_frame_;
  bool presenting_ = false;
  HWND presented_window_ = nullptr;
  // Where the presented frame's tiles go: the client area lent for it (no pixels: nowhere)
  // and the back buffer's rectangle shown there.
  struct Copy {
    window::ClientPixels client{};
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  } client_copy_;
  // False while the presented frame's threads draw before its client area is lent (the last
  // frame is being shown from it): each keeps its drawn tiles in unsent_tiles_ until then.
  std::atomic<bool> client_lent_{true};
  std::vector<std::vector<unsigned>> unsent_tiles_;
  // The frame in the lent client area is completely drawn: the window layer may show it.
  bool lent_frame_drawn_ = true;
  std::unique_ptr<WorkerPool> pool_;
  // Tiles were left undrawn for want of memory since the last Present said so.
  bool drawing_ran_out_of_memory_ = false;
  // The tiles of the frame being drawn, in the order the workers take them.
  std::vector<unsigned> tile_order_;
  std::vector<ShadeScratch> scratch_;
  RasterOptions options_;
};

}  // namespace d3d9
