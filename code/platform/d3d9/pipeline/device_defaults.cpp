// The initial state of a device, as the render-state, texture-stage-state and
// sampler-state references give it. States without a documented default start at 0.
#include <cstring>

#include "platform/d3d9/pipeline/device_state.h"

namespace d3d9 {
namespace {

constexpr D3DMATRIX kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Render states are stored as DWORDs, so a float state is kept as its bit pattern, not its integer
// value: 1.0f becomes 0x3F800000. Copying the bytes avoids the aliasing trouble of a pointer cast.
DWORD float_bits(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

}  // namespace

int sampler_slot(DWORD sampler) {
  if (sampler < kPixelSamplerCount) return int(sampler);
  // These numbers do not follow on from the pixel samplers, so they are moved down to the slots
  // right after them. With 16 pixel samplers, D3DDMAPSAMPLER (256) lands in slot 16 and
  // D3DVERTEXTEXTURESAMPLER3 (260) in slot 20.
  if (sampler >= D3DDMAPSAMPLER && sampler <= D3DVERTEXTEXTURESAMPLER3)
    return int(kPixelSamplerCount + (sampler - D3DDMAPSAMPLER));
  return -1;
}

// The result points into the caller's state, so writing through it changes that state. World
// matrices start at D3DTS_WORLD (256), so state 259 gives world[3].
D3DMATRIX* transform_slot(DeviceState* state, D3DTRANSFORMSTATETYPE type) {
  DWORD t = type;
  if (t == D3DTS_VIEW) return &state->view;
  if (t == D3DTS_PROJECTION) return &state->projection;
  if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) return &state->texture[t - D3DTS_TEXTURE0];
  if (t >= D3DTS_WORLD && t < D3DTS_WORLD + kWorldMatrices) return &state->world[t - D3DTS_WORLD];
  return nullptr;
}

void reset_to_defaults(DeviceState* s, unsigned width, unsigned height, bool has_depth) {
  // Zeroing must come first, since the lines below only fill in what differs from zero or is worth
  // spelling out. It also clears the program constants, and it relies on DeviceState staying plain
  // data.
  std::memset(s, 0, sizeof *s);
  DWORD* r = s->render;
  r[D3DRS_ZENABLE] = has_depth ? D3DZB_TRUE : D3DZB_FALSE;
  r[D3DRS_FILLMODE] = D3DFILL_SOLID;
  r[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  r[D3DRS_ZWRITEENABLE] = TRUE;
  r[D3DRS_ALPHATESTENABLE] = FALSE;
  r[D3DRS_LASTPIXEL] = TRUE;
  r[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  r[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  r[D3DRS_CULLMODE] = D3DCULL_CCW;
  r[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  r[D3DRS_ALPHAREF] = 0;
  r[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  r[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
  r[D3DRS_FOGVERTEXMODE] = D3DFOG_NONE;
  r[D3DRS_FOGEND] = float_bits(1.0f);
  r[D3DRS_FOGDENSITY] = float_bits(1.0f);
  r[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
  r[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
  r[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  r[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  r[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
  r[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  r[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  r[D3DRS_CLIPPING] = TRUE;
  r[D3DRS_LIGHTING] = TRUE;
  r[D3DRS_COLORVERTEX] = TRUE;
  r[D3DRS_LOCALVIEWER] = TRUE;
  r[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  r[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  r[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  r[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  r[D3DRS_POINTSIZE] = float_bits(1.0f);
  r[D3DRS_POINTSIZE_MIN] = float_bits(1.0f);
  r[D3DRS_POINTSIZE_MAX] = float_bits(64.0f);
  r[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  r[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
  r[D3DRS_COLORWRITEENABLE] = 0x0000000Fu;
  r[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  r[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  r[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  r[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  r[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

  for (DWORD stage = 0; stage < kTextureStageCount; ++stage) {
    DWORD* t = s->stage[stage];
    // D3DTOP_DISABLE is 1, not 0, so later stages have to be switched off explicitly. Only stage 0
    // starts active, multiplying its texture by the current colour.
    t[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage starts on the coordinate set with its own number.
    t[D3DTSS_TEXCOORDINDEX] = stage;
    t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
    t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
    t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  for (unsigned slot = 0; slot < kSamplerSlots; ++slot) {
    DWORD* sm = s->sampler[slot];
    sm[D3DSAMP_ADDRESSU] = sm[D3DSAMP_ADDRESSV] = sm[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    sm[D3DSAMP_BORDERCOLOR] = 0;
    sm[D3DSAMP_MAGFILTER] = sm[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    sm[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    sm[D3DSAMP_MAXANISOTROPY] = 1;
  }
  // The memset left these matrices all zero, which would collapse every position to the origin;
  // identity passes it through unchanged.
  for (D3DMATRIX& m : s->world) m = kIdentity;
  s->view = s->projection = kIdentity;
  for (D3DMATRIX& m : s->texture) m = kIdentity;
  s->viewport = {0, 0, width, height, 0.0f, 1.0f};
}

}  // namespace d3d9
