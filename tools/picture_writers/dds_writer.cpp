// DDS writing: the legacy header (pixel format as masks or a FourCC) or the DX10 one,
// with the mip count and cube face bits set as readers expect.
#include "platform/d3dx/byte_order.h"
#include "picture_writers/picture_writers.h"
#include "platform/d3dx/pixel_format.h"

namespace d3dx {
namespace {

std::uint32_t dxgi_of(D3DFORMAT f) {
  // 0 doubles as "no DXGI equivalent", on which write_dds refuses a DX10 header.
  const d3d9::TexelFormatRow* row = d3d9::find_texel_format(f);
  return row ? row->dxgi : 0;
}

}  // namespace

std::vector<std::uint8_t> write_dds(const Image& image, const DdsLayout& layout) {
  const bool block = is_block_compressed(image.format);
  auto masks = mask_layout(image.format);
  if (!block && !masks) return {};
  if (layout.dx10_header && !dxgi_of(image.format)) return {};
  // 4 bytes of magic and 124 of header, plus 20 for the DX10 extension. Fields not written below
  // stay zero.
  std::vector<std::uint8_t> out(layout.dx10_header ? 148 : 128, 0);
  std::uint8_t* h = out.data() + 4;
  put_le32(out.data(), MAKEFOURCC('D', 'D', 'S', ' '));
  put_le32(h, 124);
  std::uint32_t flags = 0x1 | 0x2 | 0x4 | 0x1000 | (block ? 0x80000 : 0x8) | (image.levels > 1 ? 0x20000 : 0);
  put_le32(h + 4, flags);
  put_le32(h + 8, image.height);
  put_le32(h + 12, image.width);
  // Block formats give the size of the whole top level, others that of one row: 256x256 DXT1 is 64
  // * 64 blocks of 8 bytes, 32768.
  put_le32(h + 16, block ? std::uint32_t(surface_bytes(image.format, image.width, image.height))
                         : std::uint32_t(row_bytes(image.format, image.width)));
  put_le32(h + 24, image.levels);
  std::uint8_t* pf = h + 72;
  put_le32(pf, 32);
  if (layout.dx10_header) {
    put_le32(pf + 4, 0x4);
    put_le32(pf + 8, MAKEFOURCC('D', 'X', '1', '0'));
  } else if (block) {
    put_le32(pf + 4, 0x4);
    // A block-compressed D3DFORMAT value is itself the FourCC.
    put_le32(pf + 8, image.format);
  } else {
    // Without luminance or colour masks the format is alpha only, and 0x2 then stands alone; with
    // colour, an alpha mask adds 0x1, giving 0x41.
    std::uint32_t pf_flags = masks->luminance ? 0x20000 : (masks->r | masks->g | masks->b) ? 0x40 : 0x2;
    if (masks->a && pf_flags != 0x2) pf_flags |= 0x1;
    put_le32(pf + 4, pf_flags);
    put_le32(pf + 12, masks->bits);
    put_le32(pf + 16, masks->r);
    put_le32(pf + 20, masks->g);
    put_le32(pf + 24, masks->b);
    put_le32(pf + 28, masks->a);
  }
  std::uint32_t caps = 0x1000 | (image.levels > 1 || image.cube ? 0x8 : 0) | (image.levels > 1 ? 0x400000 : 0);
  put_le32(h + 104, caps);
  // 0x200 marks a cube map; 0xfc00 is all six face bits.
  if (image.cube) put_le32(h + 108, 0x200 | (layout.cube_face_bits ? layout.cube_face_bits : 0xfc00));
  if (layout.dx10_header) {
    std::uint8_t* x = out.data() + 128;
    put_le32(x, dxgi_of(image.format));
    put_le32(x + 4, 3);
    put_le32(x + 8, image.cube ? 0x4 : 0);
    // The array size counts whole cubes, not faces.
    put_le32(x + 12, 1);
  }
  // Surfaces are not reordered: the image must already hold each face with its full mip chain
  // before the next face.
  for (const Surface& s : image.surfaces) out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  return out;
}

}  // namespace d3dx
