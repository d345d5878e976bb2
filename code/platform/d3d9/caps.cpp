/*
 * Fills one capability record with fixed values and limits, so each call reports the same device.
 * The texture size, stage count, constant count and draw limits come from shared constants, which
 * keeps the report in step with code using those constants. A limit changed there changes here
 * too.
 */
#include "platform/d3d9/caps.h"

#include <cstring>

#include "platform/d3d9/shader/isa.h"
#include "platform/d3d9/pipeline/texture_storage.h"

namespace d3d9 {

void describe_caps(D3DCAPS9* caps) {
  // Fields not assigned below, such as RasterCaps and PrimitiveMiscCaps, must read as 0, meaning
  // no capability reported.
  std::memset(caps, 0, sizeof *caps);
  caps->DeviceType = D3DDEVTYPE_HAL;
  caps->AdapterOrdinal = D3DADAPTER_DEFAULT;
  caps->PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  // Bit values of the documented cap flags this device has: every comparison function
  // (0xFF), every blend factor up to INVBLENDFACTOR, all five address modes.
  caps->ZCmpCaps = caps->AlphaCmpCaps = 0xFF;
  caps->SrcBlendCaps = caps->DestBlendCaps = 0x3FFF;
  // POW2 together with NONPOW2CONDITIONAL means other sizes are accepted under restrictions, not
  // freely.
  caps->TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_ALPHA |
                      D3DPTEXTURECAPS_NONPOW2CONDITIONAL | D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_CUBEMAP |
                      D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPCUBEMAP | D3DPTEXTURECAPS_CUBEMAP_POW2;
  // Point, linear (min and mag) and point/linear mip filters.
  caps->TextureFilterCaps = caps->CubeTextureFilterCaps = 0x00000100 | 0x00000200 | 0x00010000 | 0x00020000 |
                                                          0x01000000 | 0x02000000;
  caps->TextureAddressCaps = 0x1F;
  caps->MaxTextureWidth = caps->MaxTextureHeight = kMaxTextureSize;
  caps->MaxTextureRepeat = 8192;
  caps->MaxTextureAspectRatio = kMaxTextureSize;
  // A maximum of 1 means no anisotropic filtering.
  caps->MaxAnisotropy = 1;
  caps->MaxTextureBlendStages = kTextureStageCount;
  caps->MaxSimultaneousTextures = kTextureStageCount;
  caps->FVFCaps = 8;  // texture coordinate sets
  caps->MaxPrimitiveCount = kMaxPrimitiveCount;
  caps->MaxVertexIndex = kMaxPrimitiveCount;
  caps->MaxStreams = 16;
  caps->MaxStreamStride = kMaxStreamStride;
  // Encoded as 0xFFFE0300; the pixel version below becomes 0xFFFF0300.
  caps->VertexShaderVersion = D3DVS_VERSION(3, 0);
  caps->MaxVertexShaderConst = kVertexFloatConstants;
  caps->PixelShaderVersion = D3DPS_VERSION(3, 0);
  caps->NumSimultaneousRTs = 1;
  caps->MaxVShaderInstructionsExecuted = 0xFFFF;
  caps->MaxPShaderInstructionsExecuted = 0xFFFF;
  caps->MaxVertexShader30InstructionSlots = 32768;
  caps->MaxPixelShader30InstructionSlots = 32768;
}

}  // namespace d3d9
