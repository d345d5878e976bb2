// The device's objects and state: creation and its errors, reference counts, the
// documented defaults, and settings that hold until changed.
#include <cstring>

#include "device_fixture.h"
#include "platform/window/win32.h"
#include "platform/window/window_backend.h"

namespace {

using ObjectsTest = DeviceTest;

// The object answers for adapter 0; index 1 and a null mode pointer both come back as
// D3DERR_INVALIDCALL. Caps are read from the device instead, and they bind the other tests: 256
// vertex constants here is the bound that SettingsHoldAcrossFramesAndBadIndicesAreRefused pushes
// against.
TEST_F(ObjectsTest, DirectObjectReportsDesktopAndCaps) {
  // The caller's SDK version has to match the library's; one higher yields null, not an object.
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION + 1), nullptr);
  D3DDISPLAYMODE mode{};
  ASSERT_EQ(d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
  EXPECT_GT(mode.Width, 0u);
  EXPECT_EQ(d3d_->GetAdapterDisplayMode(1, &mode), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, nullptr), D3DERR_INVALIDCALL);
  D3DCAPS9 caps{};
  ASSERT_EQ(device_->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(3, 0));
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
  EXPECT_EQ(caps.MaxVertexShaderConst, 256u);
  EXPECT_GE(caps.MaxTextureWidth, 2048u);
  // Each bit is tested on its own and printed on failure, so the log tells which one is missing.
  // POW2 tells callers that texture sides must be powers of two.
  for (DWORD bit : {D3DPTEXTURECAPS_MIPMAP, D3DPTEXTURECAPS_CUBEMAP, D3DPTEXTURECAPS_MIPCUBEMAP, D3DPTEXTURECAPS_POW2})
    EXPECT_TRUE(caps.TextureCaps & bit) << bit;
}

// CreateDevice treats the parameters as input and output: fields left at zero are filled in with
// what it chose. The test checks those values on a second device sharing the fixture's window,
// then reuses the filled structure for calls that must fail.
TEST_F(ObjectsTest, CreateDeviceTakesClientSizeAndRefusesBadParameters) {
  D3DPRESENT_PARAMETERS params{};
  params.Windowed = TRUE;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.EnableAutoDepthStencil = TRUE;
  params.AutoDepthStencilFormat = D3DFMT_D16;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &params, &device),
            D3D_OK);
  // Size and format went in as zero, so what is compared here was written by CreateDevice: the
  // window's client size and the same X8R8G8B8 format the desktop mode reports.
  int cw = 0, ch = 0;
  ASSERT_TRUE(window::client_size(window_, &cw, &ch));
  EXPECT_EQ(params.BackBufferWidth, UINT(cw));
  EXPECT_EQ(params.BackBufferHeight, UINT(ch));
  EXPECT_EQ(params.BackBufferFormat, D3DFMT_X8R8G8B8);
  // The viewport starts zeroed, so a MaxZ of 1 has to come from the device, whose initial viewport
  // spans the back buffer's width.
  D3DVIEWPORT9 vp{};
  ASSERT_EQ(device->GetViewport(&vp), D3D_OK);
  EXPECT_EQ(vp.Width, UINT(cw));
  EXPECT_EQ(vp.MaxZ, 1.0f);
  // A count of zero shows that nothing the device made for itself, such as its automatic depth
  // buffer, holds a visible reference to it.
  EXPECT_EQ(device->Release(), 0u);

  // Copied after a successful creation, so size and format are already valid and Windowed is the
  // only field that differs. The exact error code is left open.
  D3DPRESENT_PARAMETERS full = params;
  full.Windowed = FALSE;
  EXPECT_NE(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, 0, &full, &device), D3D_OK);
  // These calls start from the parameters that worked above and each replaces one pointer with
  // null, so a refusal can be traced to that pointer.
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &params, &device), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, 0, nullptr, &device), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, 0, &params, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(ObjectsTest, DefaultStatesAreTheDocumentedOnes) {
  // A fresh device, without the fixture's lighting and culling changes.
  make_device(16, 16, true, true);
  // A render state and the value a new device must report for it.
  struct Row {
    D3DRENDERSTATETYPE state;
    DWORD value;
  };
  const Row render[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE},         {D3DRS_FILLMODE, D3DFILL_SOLID},     {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRS_ZWRITEENABLE, TRUE},          {D3DRS_ALPHATESTENABLE, FALSE},      {D3DRS_LASTPIXEL, TRUE},
      {D3DRS_SRCBLEND, D3DBLEND_ONE},      {D3DRS_DESTBLEND, D3DBLEND_ZERO},    {D3DRS_CULLMODE, D3DCULL_CCW},
      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},     {D3DRS_ALPHAREF, 0},                 {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
      {D3DRS_DITHERENABLE, FALSE},         {D3DRS_ALPHABLENDENABLE, FALSE},     {D3DRS_FOGENABLE, FALSE},
      {D3DRS_SPECULARENABLE, FALSE},       {D3DRS_STENCILENABLE, FALSE},        {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
      {D3DRS_STENCILMASK, 0xFFFFFFFF},     {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},   {D3DRS_CLIPPING, TRUE},
      {D3DRS_LIGHTING, TRUE},              {D3DRS_AMBIENT, 0},                  {D3DRS_COLORVERTEX, TRUE},
      {D3DRS_COLORWRITEENABLE, 0xF},       {D3DRS_BLENDOP, D3DBLENDOP_ADD},     {D3DRS_SCISSORTESTENABLE, FALSE},
      {D3DRS_SRGBWRITEENABLE, 0},          {D3DRS_SEPARATEALPHABLENDENABLE, FALSE}, {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
  };
  for (const Row& row : render) {
    // A value no row expects: a getter that returned D3D_OK without writing would otherwise pass
    // the rows whose default is 0.
    DWORD value = 0xDEADBEEF;
    ASSERT_EQ(device_->GetRenderState(row.state, &value), D3D_OK);
    EXPECT_EQ(value, row.value) << "render state " << row.state;
  }
  // The first, second and last stages; stage 8 is refused in the next test. Only stage 0 starts
  // enabled, modulating colour and selecting the first alpha argument, while the later ones start
  // disabled.
  for (DWORD stage : {0u, 1u, 7u}) {
    DWORD v = 0;
    device_->GetTextureStageState(stage, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, stage == 0 ? DWORD(D3DTOP_MODULATE) : DWORD(D3DTOP_DISABLE));
    device_->GetTextureStageState(stage, D3DTSS_ALPHAOP, &v);
    EXPECT_EQ(v, stage == 0 ? DWORD(D3DTOP_SELECTARG1) : DWORD(D3DTOP_DISABLE));
    device_->GetTextureStageState(stage, D3DTSS_COLORARG1, &v);
    EXPECT_EQ(v, D3DTA_TEXTURE);
    device_->GetTextureStageState(stage, D3DTSS_COLORARG2, &v);
    EXPECT_EQ(v, D3DTA_CURRENT);
    // Each stage starts out reading the coordinate set of its own number, so stage 7 reports 7.
    device_->GetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, stage);
  }
  // Both ends of the pixel sampler range plus the first vertex texture sampler, whose index lies
  // far above 15 and so needs its own mapping to storage.
  for (DWORD sampler : {0u, 15u, D3DVERTEXTEXTURESAMPLER0}) {
    const struct {
      D3DSAMPLERSTATETYPE type;
      DWORD value;
    } rows[] = {{D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
                {D3DSAMP_MAGFILTER, D3DTEXF_POINT},   {D3DSAMP_MINFILTER, D3DTEXF_POINT},
                {D3DSAMP_MIPFILTER, D3DTEXF_NONE},    {D3DSAMP_MAXMIPLEVEL, 0},
                {D3DSAMP_MAXANISOTROPY, 1},           {D3DSAMP_BORDERCOLOR, 0}};
    for (const auto& row : rows) {
      DWORD v = 0xDEADBEEF;
      ASSERT_EQ(device_->GetSamplerState(sampler, row.type, &v), D3D_OK);
      EXPECT_EQ(v, row.value) << "sampler " << sampler << " state " << row.type;
    }
  }
  // Zeroed first, so the 1 on the diagonal must come from the device. Row 3 holds the translation,
  // which starts at 0.
  D3DMATRIX m{};
  ASSERT_EQ(device_->GetTransform(D3DTS_WORLD, &m), D3D_OK);
  EXPECT_EQ(m.m[0][0], 1.0f);
  EXPECT_EQ(m.m[3][0], 0.0f);
}

TEST_F(ObjectsTest, SettingsHoldAcrossFramesAndBadIndicesAreRefused) {
  // Each value differs from the device default, and the culling mode also from the fixture's, so a
  // Present that reset state would show up in the reads below.
  ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW), D3D_OK);
  ASSERT_EQ(device_->SetSamplerState(3, D3DSAMP_MINFILTER, D3DTEXF_LINEAR), D3D_OK);
  ASSERT_EQ(device_->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD), D3D_OK);
  clear(0);
  ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  DWORD v = 0;
  device_->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, DWORD(D3DCULL_CW));
  device_->GetSamplerState(3, D3DSAMP_MINFILTER, &v);
  EXPECT_EQ(v, DWORD(D3DTEXF_LINEAR));
  device_->GetTextureStageState(2, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, DWORD(D3DTOP_ADD));

  float constants[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Constants are counted in registers of four floats. Registers 254 and 255 are the last two of
  // 256, so two fit from 254 but would run past the end from 255. Pixel constants end at 223.
  EXPECT_EQ(device_->SetVertexShaderConstantF(254, constants, 2), D3D_OK);
  EXPECT_EQ(device_->SetVertexShaderConstantF(255, constants, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetPixelShaderConstantF(223, constants, 1), D3D_OK);
  EXPECT_EQ(device_->SetPixelShaderConstantF(224, constants, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetPixelShaderConstantF(0, nullptr, 1), D3DERR_INVALIDCALL);
  float back[8] = {};
  // This also proves the refused write changed nothing: had the call at 255 stored its first
  // register before failing, 255 would hold 1 to 4 instead of 5 to 8.
  ASSERT_EQ(device_->GetVertexShaderConstantF(254, back, 2), D3D_OK);
  EXPECT_EQ(std::memcmp(back, constants, sizeof back), 0);

  // Each index below is the first one past its range: 8 texture stages, 16 pixel samplers, 4
  // vertex samplers and 16 streams.
  EXPECT_EQ(device_->SetRenderState(D3DRENDERSTATETYPE(kRenderStateCount), 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->GetRenderState(D3DRS_ZENABLE, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetTextureStageState(8, D3DTSS_COLOROP, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetSamplerState(16, D3DSAMP_MINFILTER, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetSamplerState(D3DVERTEXTEXTURESAMPLER3 + 1, D3DSAMP_MINFILTER, 0), D3DERR_INVALIDCALL);
  // The index is checked even when the texture is null, so unbinding a slot that doesn't exist is
  // an error, while unbinding an empty vertex sampler succeeds.
  EXPECT_EQ(device_->SetTexture(16, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetTexture(D3DVERTEXTEXTURESAMPLER0, nullptr), D3D_OK);
  EXPECT_EQ(device_->SetStreamSource(16, nullptr, 0, 0), D3DERR_INVALIDCALL);
  D3DMATRIX identity{};
  // 1 names no transform: the view matrix is 2 and the world matrices start at 256.
  EXPECT_EQ(device_->SetTransform(D3DTRANSFORMSTATETYPE(1), &identity), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->SetTransform(D3DTS_VIEW, nullptr), D3DERR_INVALIDCALL);
  // One pixel wider than the 64 pixel target; a viewport must lie inside it.
  D3DVIEWPORT9 too_wide{0, 0, UINT(kWidth) + 1, UINT(kHeight), 0, 1};
  EXPECT_EQ(device_->SetViewport(&too_wide), D3DERR_INVALIDCALL);
}

// Follows one texture's count through creation, binding and lookup. The device's binding shares
// the count the caller sees, so the values returned by Release show who still holds the texture.
TEST_F(ObjectsTest, ReferenceCountsAndBindingsKeepObjectsAlive) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  EXPECT_EQ(texture->AddRef(), 2u);
  EXPECT_EQ(texture->Release(), 1u);
  ASSERT_EQ(device_->SetTexture(0, texture), D3D_OK);
  // The count was 2, the caller's and the binding's. After this the pointer stays valid only
  // because the texture is bound to stage 0.
  EXPECT_EQ(texture->Release(), 1u) << "the device's binding holds the texture";
  IDirect3DBaseTexture9* bound = nullptr;
  // GetTexture adds a reference for the caller, which the Release further down gives back, leaving
  // the binding's 1.
  ASSERT_EQ(device_->GetTexture(0, &bound), D3D_OK);
  ASSERT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(texture));
  EXPECT_EQ(bound->GetLevelCount(), 1u);
  IDirect3DDevice9* owner = nullptr;
  ASSERT_EQ(bound->GetDevice(&owner), D3D_OK);
  EXPECT_EQ(owner, device_);
  // GetDevice added a reference too; keeping it would leave the device alive after the fixture
  // lets go.
  owner->Release();
  EXPECT_EQ(bound->Release(), 1u);
  // Unbinding drops the last reference, so neither pointer may be used from here on.
  EXPECT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
}

TEST_F(ObjectsTest, TexturesHaveFullMipChainsInEveryFormat) {
  const struct {
    D3DFORMAT format;
    // Uncompressed rows are 64 times the texel size, so R8G8B8 gives 192. For DXTn a row is 16
    // blocks of 4 texels: 16 x 8 bytes is 128 for DXT1, 16 x 16 is 256 for DXT3 and DXT5.
    INT pitch_of_64;  // top level row pitch for 64 texels (a row of blocks for DXTn)
  } formats[] = {{D3DFMT_A8R8G8B8, 256}, {D3DFMT_X8R8G8B8, 256}, {D3DFMT_R8G8B8, 192}, {D3DFMT_R5G6B5, 128},
                 {D3DFMT_X1R5G5B5, 128}, {D3DFMT_A1R5G5B5, 128}, {D3DFMT_A4R4G4B4, 128}, {D3DFMT_L8, 64},
                 {D3DFMT_A8L8, 128},     {D3DFMT_A8, 64},        {D3DFMT_DXT1, 128},     {D3DFMT_DXT3, 256},
                 {D3DFMT_DXT5, 256}};
  for (const auto& f : formats) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(64, 16, 0, 0, f.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK) << f.format;
    // Zero levels asks for the full chain, which runs until both sides are 1: 64x16, 32x8, 16x4,
    // 8x2, 4x1, 2x1, 1x1. A side that reaches 1 stays there while the other goes on halving.
    ASSERT_EQ(texture->GetLevelCount(), 7u);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(6, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 1u);
    EXPECT_EQ(desc.Height, 1u);
    EXPECT_EQ(desc.Format, f.format);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    ASSERT_EQ(texture->GetLevelDesc(2, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 16u);
    EXPECT_EQ(desc.Height, 4u);
    EXPECT_EQ(texture->GetLevelDesc(7, &desc), D3DERR_INVALIDCALL);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, f.pitch_of_64) << f.format;
    // The refused second lock must leave the first one in place: the next unlock succeeds and only
    // the one after it fails.
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL) << "already locked";
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    EXPECT_EQ(texture->UnlockRect(0), D3DERR_INVALIDCALL);
    // The 1x1 level must lock in the block formats too, where it is smaller than a block.
    ASSERT_EQ(texture->LockRect(6, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(texture->UnlockRect(6), D3D_OK);
    EXPECT_EQ(texture->LockRect(7, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    texture->Release();
  }
  IDirect3DTexture9* texture = nullptr;
  // One fault per call: a depth format, a number that is no format, a zero side, five levels where
  // 8x8 has only four (8, 4, 2, 1), a side over the limit and a null result pointer.
  EXPECT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_D16, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFORMAT(12345), D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(0, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(16384, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr), D3DERR_INVALIDCALL);

  ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT locked{};
  // Right and bottom are exclusive, so a bottom of 8 is allowed on an 8 texel side while a right
  // of 9 is not. The last rectangle has equal left and right and so covers nothing.
  RECT inside{2, 4, 6, 8}, outside{2, 4, 9, 8}, empty{3, 3, 3, 4};
  ASSERT_EQ(texture->LockRect(0, &locked, &inside, 0), D3D_OK);
  // Unlocked before the bad rectangles are tried; otherwise they would be refused for the lock
  // already held.
  EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
  EXPECT_EQ(texture->LockRect(0, &locked, &outside, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture->LockRect(0, &locked, &empty, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture->LockRect(0, nullptr, nullptr, 0), D3DERR_INVALIDCALL);
  texture->Release();
}

TEST_F(ObjectsTest, CubeTexturesHaveSixFacesOfMips) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device_->CreateCubeTexture(32, 0, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  // The six levels come from the 32 texel edge (32, 16, 8, 4, 2, 1), not from the six faces.
  EXPECT_EQ(cube->GetLevelCount(), 6u);
  EXPECT_EQ(cube->GetType(), D3DRTYPE_CUBETEXTURE);
  D3DLOCKED_RECT locked{};
  // Level 5 is the 1x1 end of the chain. Each face has its own, addressed by face and level
  // together.
  for (DWORD face = 0; face < 6; ++face) {
    ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 5, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 8) << "a 1x1 DXT1 level is one block";
    EXPECT_EQ(cube->UnlockRect(D3DCUBEMAP_FACES(face), 5), D3D_OK);
  }
  EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(6), 0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  cube->Release();
}

TEST_F(ObjectsTest, VertexBufferLocksStayInsideTheBuffer) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(device_->CreateVertexBuffer(864, D3DUSAGE_WRITEONLY, 0x152, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
  D3DVERTEXBUFFER_DESC desc{};
  ASSERT_EQ(buffer->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Size, 864u);
  EXPECT_EQ(desc.FVF, 0x152u);
  void* data = nullptr;
  EXPECT_EQ(buffer->Lock(0, 864, &data, 0), D3D_OK);
  EXPECT_EQ(buffer->Unlock(), D3D_OK);
  EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK) << "size 0 locks everything";
  EXPECT_EQ(buffer->Unlock(), D3D_OK);
  // 800 + 65 is 865, one byte past the end. The next call starts past the end, where a size of 0
  // doesn't help.
  EXPECT_EQ(buffer->Lock(800, 65, &data, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(buffer->Lock(865, 0, &data, 0), D3DERR_INVALIDCALL);
  // In 32 bits the sum wraps to 0x10, which looks well inside 864 bytes, so a check on the plain
  // sum would let it through.
  EXPECT_EQ(buffer->Lock(0xFFFFFFF0u, 0x20, &data, 0), D3DERR_INVALIDCALL) << "offset + size wraps";
  EXPECT_EQ(buffer->Lock(0, 4, nullptr, 0), D3DERR_INVALIDCALL);
  // None of the refused locks may leave the buffer locked, so there is nothing to unlock.
  EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);
  buffer->Release();
  EXPECT_EQ(device_->CreateVertexBuffer(0, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(ObjectsTest, DeclarationsAreValidated) {
  const D3DVERTEXELEMENT9 good[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                    {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                    {0, 24, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                    {0, 28, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                    D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(good, &decl), D3D_OK);
  UINT count = 0;
  // A null array asks for the count alone, which includes the end marker: four elements and
  // D3DDECL_END make 5.
  ASSERT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
  EXPECT_EQ(count, 5u);
  D3DVERTEXELEMENT9 back[5];
  ASSERT_EQ(decl->GetDeclaration(back, &count), D3D_OK);
  EXPECT_EQ(std::memcmp(back, good, sizeof good), 0);
  decl->Release();

  const struct {
    const char* name;
    D3DVERTEXELEMENT9 element;
  } bad[] = {
      {"unknown type", {0, 0, 17, 0, D3DDECLUSAGE_POSITION, 0}},
      {"stream out of range", {16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}},
      {"unaligned offset", {0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}},
      {"unknown usage", {0, 0, D3DDECLTYPE_FLOAT3, 0, 14, 0}},
      {"tessellation method", {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_UV, D3DDECLUSAGE_POSITION, 0}},
      {"usage given twice", {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TEXCOORD, 0}},
  };
  for (const auto& row : bad) {
    // The bad element sits between a valid one and the end marker. That first element is also what
    // the last row collides with: both are TEXCOORD 0.
    D3DVERTEXELEMENT9 elements[] = {{0, 28, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, row.element, D3DDECL_END()};
    EXPECT_EQ(device_->CreateVertexDeclaration(elements, &decl), D3DERR_INVALIDCALL) << row.name;
  }
  // Longer than a declaration may be and with no end marker, so validation has to stop at the
  // length limit instead of reading off the end of the vector.
  std::vector<D3DVERTEXELEMENT9> endless(MAXD3DDECLLENGTH + 2, D3DVERTEXELEMENT9{0, 0, D3DDECLTYPE_FLOAT1, 0, 5, 0});
  // Gives each element its own usage and index pair, for example usage 1, index 1 for element 17,
  // so that a repeated usage can't be the reason for the refusal.
  for (size_t i = 0; i < endless.size(); ++i) endless[i].UsageIndex = BYTE(i % 16), endless[i].Usage = BYTE(i / 16);
  EXPECT_EQ(device_->CreateVertexDeclaration(endless.data(), &decl), D3DERR_INVALIDCALL) << "no end marker";
  EXPECT_EQ(device_->CreateVertexDeclaration(nullptr, &decl), D3DERR_INVALIDCALL);
}

}  // namespace
