// DDS files: "DDS ", a 124-byte header, an optional 20-byte DX10 header, then for each
// face (one, or the cube faces present in the order +X, -X, +Y, -Y, +Z, -Z) its levels
// from the largest down, tightly packed. The stored format is kept; pitch fields are
// ignored since writers fill them inconsistently, and every size is checked against the
// file's length before anything is copied.
#include <bit>

#include "platform/d3dx/byte_order.h"
#include "platform/d3dx/decoders.h"
#include "platform/d3dx/pixel_format.h"

namespace d3dx {
namespace {

// Reads a DDS file into an Image without converting its pixels. decode_dds validates the fixed
// header, takes the format from either the DX10 header or the older pixel format block, then works
// out faces and mip levels. It adds up the size of the whole chain and compares it with the limit
// and the file before a single copy loop fills the surfaces.
constexpr std::uint32_t kMagic = MAKEFOURCC('D', 'D', 'S', ' ');
constexpr std::size_t kHeaderEnd = 128;
constexpr std::size_t kDx10HeaderEnd = 148;

constexpr std::uint32_t DDSD_DEPTH = 0x800000;
constexpr std::uint32_t DDSD_MIPMAPCOUNT = 0x20000;
constexpr std::uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr std::uint32_t DDPF_ALPHA = 0x2;
constexpr std::uint32_t DDPF_FOURCC = 0x4;
constexpr std::uint32_t DDPF_RGB = 0x40;
constexpr std::uint32_t DDPF_LUMINANCE = 0x20000;
constexpr std::uint32_t DDSCAPS2_CUBEMAP = 0x200;
constexpr std::uint32_t DDSCAPS2_CUBEMAP_ALLFACES = 0xfc00;
constexpr std::uint32_t DDSCAPS2_VOLUME = 0x200000;

constexpr std::uint32_t kDx10ResourceTexture2D = 3;
constexpr std::uint32_t kDx10MiscTextureCube = 0x4;

// pf points at the 32-byte pixel format block, whose first field is its own size. Returns
// D3DFMT_UNKNOWN for a layout it cannot map, which the caller turns into a refusal.
D3DFORMAT legacy_format(const std::uint8_t* pf) {
  std::uint32_t flags = le32(pf + 4), fourcc = le32(pf + 8), bits = le32(pf + 12);
  std::uint32_t r = le32(pf + 16), g = le32(pf + 20), b = le32(pf + 24), a = le32(pf + 28);
  if (flags & DDPF_FOURCC) {
    // D3D9 uses the four-character code itself as the enum value for compressed formats, so a cast
    // is enough. Other codes are turned away by the test below.
    D3DFORMAT f = static_cast<D3DFORMAT>(fourcc);
    return is_block_compressed(f) ? f : D3DFMT_UNKNOWN;
  }
  // The alpha mask counts only when a flag announces it; otherwise stray bits there would change
  // which format matches.
  if (!(flags & DDPF_ALPHAPIXELS) && !(flags & DDPF_ALPHA)) a = 0;
  // Luminance files keep their grey mask in the red field. This test precedes DDPF_RGB, so
  // luminance wins if both flags are set.
  if (flags & DDPF_LUMINANCE) return format_from_masks(bits, r, 0, 0, a, true);
  if (flags & DDPF_RGB) return format_from_masks(bits, r, g, b, a, false);
  if (flags & DDPF_ALPHA) return format_from_masks(bits, 0, 0, 0, a, false);
  return D3DFMT_UNKNOWN;
}

// What the headers say: the stored format, the picture's shape and where its data lies.
struct Layout {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  std::uint32_t width = 0, height = 0, faces = 1, levels = 1;
  bool cube = false;
  std::size_t data_at = 0;
  std::uint64_t face_bytes = 0;
  std::uint64_t data_end() const { return data_at + face_bytes * faces; }
};

// The layout, or why the file is not a DDS this decoder takes (a status that is not ok).
DecodeResult read_layout(Bytes file, const DecodeLimits& limits, Layout* out) {
  if (file.size() < 4 || le32(file.data()) != kMagic) return not_this_format();
  if (file.size() < kHeaderEnd) return refuse("DDS header cut off");
  const std::uint8_t* h = file.data() + 4;
  if (le32(h) != 124) return refuse("DDS header size is not 124");
  if (le32(h + 72) != 32) return refuse("DDS pixel format size is not 32");
  const std::uint32_t flags = le32(h + 4), height = le32(h + 8), width = le32(h + 12);
  const std::uint32_t depth = le32(h + 20), stored_levels = le32(h + 24);
  const std::uint32_t caps2 = le32(h + 108);
  const std::uint8_t* pf = h + 72;

  if ((caps2 & DDSCAPS2_VOLUME) || ((flags & DDSD_DEPTH) && depth > 1))
    return refuse("DDS volume textures are not supported");

  D3DFORMAT format;
  bool cube = (caps2 & DDSCAPS2_CUBEMAP) != 0;
  std::uint32_t face_bits = caps2 & DDSCAPS2_CUBEMAP_ALLFACES;
  std::size_t data_at = kHeaderEnd;
  if ((le32(pf + 4) & DDPF_FOURCC) && le32(pf + 8) == MAKEFOURCC('D', 'X', '1', '0')) {
    if (file.size() < kDx10HeaderEnd) return refuse("DDS DX10 header cut off");
    const std::uint8_t* x = file.data() + kHeaderEnd;
    const d3d9::TexelFormatRow* row = d3d9::find_dxgi_format(le32(x));
    if (!row) return refuse("DDS DXGI format " + std::to_string(le32(x)) + " is not supported");
    format = row->format;
    if (le32(x + 4) != kDx10ResourceTexture2D) return refuse("DDS DX10 resource is not a 2-D texture");
    if (le32(x + 12) != 1) return refuse("DDS texture arrays are not supported");
    if (le32(x + 8) & kDx10MiscTextureCube) {
      cube = true;
      face_bits = DDSCAPS2_CUBEMAP_ALLFACES;  // DX10 cube maps always hold all six
    }
    data_at = kDx10HeaderEnd;
  } else {
    format = legacy_format(pf);
    if (format == D3DFMT_UNKNOWN) return refuse("DDS pixel format is not supported");
  }

  if (std::string problem = picture_size_problem(width, height, 4, limits); !problem.empty())
    return refuse(problem);
  if (cube && width != height) return refuse("DDS cube map faces are not square");
  if (cube && face_bits == 0) return refuse("DDS cube map marks no faces");

  const std::uint32_t max_levels = std::bit_width(std::max(width, height));
  std::uint32_t levels = (flags & DDSD_MIPMAPCOUNT) && stored_levels ? stored_levels : 1;
  // Some writers set the count but not its flag; a count that reads sensibly is taken.
  if (!(flags & DDSD_MIPMAPCOUNT) && stored_levels > 1 && stored_levels <= max_levels) levels = stored_levels;
  if (levels > max_levels)
    return refuse("DDS holds " + std::to_string(levels) + " mip levels, more than a " + std::to_string(width) +
                  "x" + std::to_string(height) + " picture has");
  const std::uint32_t faces = cube ? std::popcount(face_bits) : 1;

  std::uint64_t face_bytes = 0;
  for (std::uint32_t l = 0; l < levels; ++l)
    face_bytes += surface_bytes(format, std::max(1u, width >> l), std::max(1u, height >> l));
  if (face_bytes * faces > limits.max_bytes) return refuse("DDS data passes the memory limit");
  *out = {format, width, height, faces, levels, cube, data_at, face_bytes};
  return decoded({});
}

}  // namespace

std::optional<std::uint64_t> dds_data_end(Bytes file) {
  Layout layout;
  if (!read_layout(file, {}, &layout).ok()) return std::nullopt;
  return layout.data_end();
}

DecodeResult decode_dds(Bytes file, const DecodeLimits& limits) {
  Layout layout;
  if (DecodeResult r = read_layout(file, limits, &layout); !r.ok()) return r;
  const auto [format, width, height, faces, levels, cube, data_at, face_bytes] = layout;
  if (face_bytes * faces > file.size() - data_at) return refuse("DDS data cut off");

  Image image;
  image.file_format = FileFormat::kDds;
  image.format = format;
  image.width = width;
  image.height = height;
  image.cube = cube;
  image.faces = faces;
  image.levels = levels;
  std::size_t at = data_at;
  for (std::uint32_t f = 0; f < faces; ++f)
    for (std::uint32_t l = 0; l < levels; ++l) {
      Surface s{std::max(1u, width >> l), std::max(1u, height >> l), {}};
      std::size_t n = surface_bytes(format, s.width, s.height);
      s.bytes.assign(file.begin() + at, file.begin() + at + n);
      at += n;
      image.surfaces.push_back(std::move(s));
    }
  return decoded(std::move(image));
}

}  // namespace d3dx
