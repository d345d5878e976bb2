// The decoders through the detector: a table of small files in every variant each format
// has, made by our writers (or spelled out byte by byte where we have none), each checked
// for format, size, levels and pixels, and for every prefix of it being refused cleanly;
// then a table of hostile headers, each refused with its reason.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <png.h>

#include "platform/d3dx/byte_order.h"
#include "platform/d3dx/decoders.h"
#include "picture_writers/picture_writers.h"
#include "test_pictures.h"

namespace d3dx::test {
namespace {

// A row holds a file and what decode_picture must report for it. Both the acceptance test and the
// padding test walk these rows, and they are filled by position, so the order of the fields
// matters. The tolerance is the largest result of max_difference that still passes; it stays 0
// unless the format loses precision, as JPEG does.
struct Accepted {
  std::string name;
  std::vector<std::uint8_t> file;
  FileFormat file_format;
  D3DFORMAT format;
  std::uint32_t width, height, levels = 1, faces = 1;
  Pixels expected;  // level 0 of face 0 as B,G,R,A; empty: not compared
  int tolerance = 0;
};

// Seven 24-bit pixels take 21 bytes, and a BMP row is filled up to a multiple of four, here 24. A
// decoder that forgot the filling would shear the picture from the second row on.
constexpr std::uint32_t W = 7, H = 5;  // odd, so BMP rows carry padding

// Alpha is the fourth byte of a pixel, so the walk starts at 3. The picture is taken by value,
// which leaves the caller's copy as it was.
Pixels with_alpha(Pixels p, std::uint8_t a) {
  for (std::size_t i = 3; i < p.size(); i += 4) p[i] = a;
  return p;
}

// Each channel through n bits and back, as a 16-bit pixel stores it.
Pixels quantised(Pixels p, const std::array<int, 3>& bits) {
  // The bit counts come in the order red, green, blue while the bytes lie B, G, R; that is why
  // channel c is found at i + 2 - c. Alpha is left alone.
  for (std::size_t i = 0; i < p.size(); i += 4)
    for (int c = 0; c < 3; ++c) {
      // Both divisions round to the nearest code by adding half the divisor first. With 5 bits,
      // 100 becomes (3100 + 127) / 255 = 12, and 12 goes back to (3060 + 15) / 31 = 99, so 99 is
      // what a decoder has to return.
      std::uint32_t max = (1u << bits[c]) - 1, q = (p[i + 2 - c] * max + 127) / 255;
      p[i + 2 - c] = std::uint8_t((q * 255 + max / 2) / max);
    }
  return p;
}

// Colours are 0xRRGGBB. With sixteen entries, neither indexed_pattern nor palette may be asked for
// more than 16 colours, and the two-colour pictures use just the first two, black and red.
const std::vector<std::uint32_t> kPalette = {0x000000, 0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff,
                                             0xff00ff, 0x808080, 0x102030, 0x405060, 0x708090, 0xa0b0c0,
                                             0xd0e0f0, 0x123456, 0x654321, 0xfedcba};

// The same picture twice: one index per byte with no row padding, top row first, and the B,G,R,A
// pixels those indices stand for in kPalette.
struct Indexed {
  std::vector<std::uint8_t> indices;
  Pixels expected;
};

// Runs of three along each row, so RLE has something to compress.
Indexed indexed_pattern(std::uint32_t colours) {
  Indexed p;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      // With 16 colours, row 0 reads 0,0,0,1,1,1,2 and row 1 reads 2,2,2,3,3,3,4, so neighbouring
      // rows differ and swapped rows would show. The highest index is 10, in the last row. With 2
      // colours the 2 * y term drops out and every row is 0,0,0,1,1,1,0.
      std::uint8_t i = std::uint8_t((x / 3 + 2 * y) % colours);
      p.indices.push_back(i);
      std::uint32_t c = kPalette[i];
      p.expected.insert(p.expected.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 255});
    }
  return p;
}

// n must not exceed the 16 entries of kPalette, or the range would run past its end.
std::vector<std::uint32_t> palette(std::uint32_t n) { return {kPalette.begin(), kPalette.begin() + n}; }

// Surfaces go in face by face, and within a face from the largest level down, which is the order a
// DDS file stores them in. The cube flag is separate from the face count so that a cube map with a
// single face can be made.
Image dds_image(D3DFORMAT format, std::uint32_t side, std::uint32_t levels, std::uint32_t faces, bool cube) {
  Image image;
  image.file_format = FileFormat::kDds;
  image.format = format;
  image.width = image.height = side;
  image.levels = levels;
  image.faces = faces;
  image.cube = cube;
  for (std::uint32_t f = 0; f < faces; ++f)
    for (std::uint32_t l = 0; l < levels; ++l) {
      // Halving stops at one pixel: side 8 with 4 levels gives 8, 4, 2, 1.
      std::uint32_t s = std::max(1u, side >> l);
      Pixels p = busy_pattern(s, s, true);
      // The first byte is the blue of the top left pixel: 0 for face 0, then 40, 80 and so on to
      // 200 for face 5, which still fits a byte. Without this all faces would hold the same
      // pattern and a mixed-up face order would go unnoticed.
      p[0] = std::uint8_t(f * 40);  // faces differ
      // The buffer gets its full size before the conversion, because from_bgra8 is handed a bare
      // pointer to write through.
      Surface surface{s, s, std::vector<std::uint8_t>(surface_bytes(format, s, s))};
      from_bgra8(format, p.data(), s, s, surface.bytes.data());
      image.surfaces.push_back(std::move(surface));
    }
  return image;
}

// An 18-byte header with no ID field or colour map, then the pixels in their B, G, R order, which
// is also the order TGA stores. Other cases take this header and patch its type, depth and
// descriptor.
std::vector<std::uint8_t> tga(std::uint32_t w, std::uint32_t h, const Pixels& bgra, bool alpha) {
  std::vector<std::uint8_t> f(18, 0);
  f[2] = 2;  // uncompressed true colour
  put_le16(&f[12], w);
  put_le16(&f[14], h);
  f[16] = alpha ? 32 : 24;
  // The low four bits of the descriptor count the alpha bits, 8 or 0, and bit 0x20 puts the first
  // row at the top.
  f[17] = 0x20 | (alpha ? 8 : 0);  // rows top first
  for (std::size_t i = 0; i < bgra.size(); i += 4) f.insert(f.end(), &bgra[i], &bgra[i] + (alpha ? 4 : 3));
  return f;
}

std::vector<std::uint8_t> ppm(std::uint32_t w, std::uint32_t h, const Pixels& bgra, bool grey16) {
  // The grey header carries a comment line, so the decoder has to skip one between the magic and
  // the size. The colour header has everything on one line, separated by spaces.
  std::string head = grey16 ? "P5\n# grey\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n"
                            : "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
  std::vector<std::uint8_t> f = text_bytes(head);
  for (std::size_t i = 0; i < bgra.size(); i += 4) {
    if (grey16) {
      // Grey is taken from the green channel. A 16-bit sample is stored high byte first, but as
      // both bytes are equal, a swapped reading would give the same value: 100 is stored as 0x6464
      // either way.
      f.push_back(bgra[i + 1]);
      f.push_back(bgra[i + 1]);  // v * 257: exactly v after scaling
    } else {
      f.insert(f.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
    }
  }
  return f;
}

std::vector<std::uint8_t> pfm(std::uint32_t w, std::uint32_t h, const Pixels& bgra) {
  // A negative scale in the third line marks the samples as little-endian, which matches the
  // put_le32 below.
  std::vector<std::uint8_t> f = text_bytes("PF\n" + std::to_string(w) + " " + std::to_string(h) + "\n-1.0\n");
  for (std::uint32_t row = 0; row < h; ++row) {
    std::uint32_t y = h - 1 - row;  // bottom row first
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c : {2, 1, 0}) {
        std::uint8_t b[4];
        // The float's bits are written as an integer, low byte first, so the file is the same
        // whatever the byte order of the machine running the test.
        put_le32(b, std::bit_cast<std::uint32_t>(bgra[(y * w + x) * 4 + c] / 255.0f));
        f.insert(f.end(), b, b + 4);
      }
  }
  return f;
}

// A flat Radiance file of (1, 0.5, 0.25) pixels: RGBE 128,64,32 with exponent 129.
std::vector<std::uint8_t> hdr(std::uint32_t w, std::uint32_t h) {
  // The lines say nothing of how scanlines are packed; a reader tells by the first bytes. These
  // pixels begin 128, 64 and not 2, 2, so they are read as plain RGBE.
  std::vector<std::uint8_t> f = text_bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) +
                                           " +X " + std::to_string(w) + "\n");
  // A mantissa m with exponent e stands for m * 2^(e - 136). With e = 129 that is m / 128: 128
  // gives 1, 64 gives 0.5 and 32 gives 0.25.
  for (std::uint32_t i = 0; i < w * h; ++i) f.insert(f.end(), {128, 64, 32, 129});
  return f;
}

// A JPEG written with libjpeg directly, for what our writer never makes: four components
// (CMYK), or a progressive file.
std::vector<std::uint8_t> raw_jpeg(int components, bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler has to be in place before jpeg_create_compress, which already reports its
  // own failures through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Given a null buffer, libjpeg allocates one itself and may replace it as the file grows.
  // Pointer and size are settled by jpeg_finish_compress, so they are read after that, and the
  // buffer is ours to release with free.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = 16;
  c.image_height = 16;
  c.input_components = components;
  c.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
  // The defaults follow from in_color_space, so that is set first. The progressive scan script
  // comes after them, since setting defaults would clear it again.
  jpeg_set_defaults(&c);
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::uint8_t row[16 * 4];
  // The row has room for 16 pixels of four components; with three, the first 48 bytes are used.
  // Values wrap past 255: entry 52 is 260, stored as 4. All sixteen scanlines repeat this row.
  for (int i = 0; i < 64; ++i) row[i] = std::uint8_t(i * 5);
  while (c.next_scanline < 16) {
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// A progressive file whose last scan is repeated until there are far more scans than any
// real file has; each repeat would be another pass over every coefficient.
std::vector<std::uint8_t> endless_scans() {
  std::vector<std::uint8_t> f = raw_jpeg(3, true);
  std::size_t last_scan = 0;
  // 0xFF 0xDA starts a scan. Inside compressed data an 0xFF byte is followed by a stuffed 0 or a
  // restart marker, so the pair cannot turn up there by chance. Later finds overwrite earlier
  // ones, which leaves the last scan.
  for (std::size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xDA) last_scan = i;
  const std::vector<std::uint8_t> scan(f.begin() + last_scan, f.end() - 2);  // up to the end marker
  std::vector<std::uint8_t> out(f.begin(), f.end() - 2);
  // 600 copies on top of the file's own scans go past the 500 named in the refusal that
  // refused_cases expects. The coding tables set up ahead of the last scan stay in force, so the
  // copies need none of their own.
  for (int i = 0; i < 600; ++i) out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// PNG layouts our writer never makes, through libpng's simplified writer: grey, grey with
// alpha, 16-bit grey, a palette. `pixels` are in the layout `format` names.
std::vector<std::uint8_t> raw_png(std::uint32_t format, const void* pixels, const std::uint8_t* colour_map = nullptr,
                                  std::uint32_t colours = 0) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = W;
  image.height = H;
  image.format = format;
  image.colormap_entries = colours;
  png_alloc_size_t size = 0;
  // A first pass measures the file and a second writes it. The macro takes the address of image
  // and size itself, unlike the function below. The zero after the size keeps 16-bit samples at 16
  // bits, and a row stride of 0 means tightly packed rows. A failure yields an empty file, which
  // the acceptance test catches with its first assertion.
  if (!png_image_write_get_memory_size(image, size, 0, pixels, 0, colour_map)) return {};
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colour_map)) return {};
  // The file is trimmed to what was really written, so no stray bytes follow the picture in the
  // prefix and padding tests.
  out.resize(size);
  return out;
}

std::vector<Accepted> accepted_cases() {
  std::vector<Accepted> cases;
  const Pixels opaque = busy_pattern(W, H, false);
  const Pixels translucent = busy_pattern(W, H, true);
  auto bmp = [&](BmpLayout l, const Pixels& p) { return write_bmp(p.data(), W, H, l); };
  // For pictures of W by H with one level and one face. Cases of another size, or with mip levels
  // or faces, are pushed onto the list directly.
  auto add = [&](std::string name, std::vector<std::uint8_t> file, FileFormat ff, D3DFORMAT f, Pixels expected, int tolerance = 0) {
    cases.push_back({std::move(name), std::move(file), ff, f, W, H, 1, 1, std::move(expected), tolerance});
  };
  using BH = BmpHeader;
  using BC = BmpCompression;
  const FileFormat kBmp = FileFormat::kBmp;

  add("bmp 24 bottom-up", bmp({}, opaque), kBmp, D3DFMT_X8R8G8B8, opaque);
  add("bmp 24 top-down", bmp({.top_down = true}, opaque), kBmp, D3DFMT_X8R8G8B8, opaque);
  add("bmp 24 core header", bmp({.header = BH::kCore}, opaque), kBmp, D3DFMT_X8R8G8B8, opaque);
  add("bmp 24 V5 header", bmp({.header = BH::kV5}, opaque), kBmp, D3DFMT_X8R8G8B8, opaque);
  // This case and the next have the same header and differ in their pixels, so the decoder has to
  // look at the alpha bytes to choose the format: all zero means the fourth byte is unused,
  // anything else makes it alpha.
  add("bmp 32 alpha all 0 is opaque", bmp({.bits = 32}, with_alpha(opaque, 0)), kBmp, D3DFMT_X8R8G8B8, opaque);
  add("bmp 32 some alpha", bmp({.bits = 32}, translucent), kBmp, D3DFMT_A8R8G8B8, translucent);
  add("bmp 32 V4 bit fields with alpha",
      bmp({.bits = 32, .header = BH::kV4, .compression = BC::kBitfields, .masks = {0xff0000, 0xff00, 0xff, 0xff000000}}, translucent),
      kBmp, D3DFMT_A8R8G8B8, translucent);
  // Red sits in the low byte here, the reverse of the usual order. The expected picture is
  // unchanged, so the decoder has to place channels by the masks.
  add("bmp 32 bit fields, swapped channels",
      bmp({.bits = 32, .compression = BC::kBitfields, .masks = {0xff, 0xff00, 0xff0000, 0}}, opaque), kBmp,
      D3DFMT_X8R8G8B8, opaque);
  add("bmp 16 X1R5G5B5", bmp({.bits = 16}, opaque), kBmp, D3DFMT_X8R8G8B8, quantised(opaque, {5, 5, 5}));
  add("bmp 16 bit fields 565", bmp({.bits = 16, .compression = BC::kBitfields, .masks = {0xf800, 0x7e0, 0x1f, 0}}, opaque),
      kBmp, D3DFMT_X8R8G8B8, quantised(opaque, {5, 6, 5}));
  for (std::uint32_t bits : {1u, 4u, 8u}) {
    Indexed p = indexed_pattern(bits == 1 ? 2 : 16);
    add("bmp " + std::to_string(bits) + "-bit palette",
        write_indexed_bmp(p.indices.data(), W, H, palette(bits == 1 ? 2 : 16), {.bits = bits}), kBmp, D3DFMT_X8R8G8B8, p.expected);
  }
  {
    Indexed p = indexed_pattern(16);
    add("bmp 8-bit core palette", write_indexed_bmp(p.indices.data(), W, H, palette(16), {.bits = 8, .header = BH::kCore}),
        kBmp, D3DFMT_X8R8G8B8, p.expected);
    add("bmp 4-bit top-down", write_indexed_bmp(p.indices.data(), W, H, palette(16), {.bits = 4, .top_down = true}), kBmp,
        D3DFMT_X8R8G8B8, p.expected);
    add("bmp RLE8", write_indexed_bmp(p.indices.data(), W, H, palette(16), {.compression = BC::kRle8}), kBmp, D3DFMT_X8R8G8B8,
        p.expected);
    add("bmp RLE4", write_indexed_bmp(p.indices.data(), W, H, palette(16), {.compression = BC::kRle4}), kBmp, D3DFMT_X8R8G8B8,
        p.expected);
    // Without the 14-byte file header the data starts at the info header, and the same picture has
    // to be reported as kDib.
    add("bare DIB 8-bit", write_indexed_bmp(p.indices.data(), W, H, palette(16), {.bits = 8, .file_header = false}),
        FileFormat::kDib, D3DFMT_X8R8G8B8, p.expected);
  }
  add("bare DIB 24", bmp({.file_header = false}, opaque), FileFormat::kDib, D3DFMT_X8R8G8B8, opaque);

  const Pixels rgb = busy_pattern(W, H, false);
  add("png colour", write_png(rgb.data(), W, H, false), FileFormat::kPng, D3DFMT_X8R8G8B8, rgb);
  add("png with alpha", write_png(translucent.data(), W, H, true), FileFormat::kPng, D3DFMT_A8R8G8B8, translucent);
  {
    Pixels grey(W * H), grey_alpha(W * H * 2), grey_expected(W * H * 4), ga_expected(W * H * 4);
    std::vector<std::uint16_t> grey16(W * H);
    for (std::uint32_t i = 0; i < W * H; ++i) {
      grey[i] = opaque[4 * i + 1];
      // Multiplying by 257 spreads 0..255 exactly over 0..65535: 200 becomes 51400, which scales
      // back to 200.
      grey16[i] = std::uint16_t(grey[i] * 257);
      grey_alpha[2 * i] = grey[i];
      grey_alpha[2 * i + 1] = translucent[4 * i + 3];
      for (int c = 0; c < 3; ++c) grey_expected[4 * i + c] = ga_expected[4 * i + c] = grey[i];
      grey_expected[4 * i + 3] = 255;
      ga_expected[4 * i + 3] = translucent[4 * i + 3];
    }
    add("png grey", raw_png(PNG_FORMAT_GRAY, grey.data()), FileFormat::kPng, D3DFMT_L8, grey_expected);
    add("png grey with alpha", raw_png(PNG_FORMAT_GA, grey_alpha.data()), FileFormat::kPng, D3DFMT_A8R8G8B8, ga_expected);
    add("png 16-bit grey", raw_png(PNG_FORMAT_LINEAR_Y, grey16.data()), FileFormat::kPng, D3DFMT_L8, grey_expected, 1);
    // Samples whose low byte would round them up: v / 65535 to the nearest 8-bit code,
    // not the high byte alone.
    Pixels rounded(W * H * 4);
    for (std::uint32_t i = 0; i < W * H; ++i) {
      // The largest sample is 34 * 1871 + 200 = 63814, so nothing wraps in 16 bits.
      grey16[i] = std::uint16_t(i * 1871 + 200);
      // The first sample, 200, gives (51000 + 32767) / 65535 = 1, while its high byte alone is 0.
      // A decoder that just drops the low byte fails here, as the tolerance is 0.
      std::uint8_t v = std::uint8_t((grey16[i] * 255u + 32767) / 65535);
      rounded[4 * i] = rounded[4 * i + 1] = rounded[4 * i + 2] = v;
      rounded[4 * i + 3] = 255;
    }
    add("png 16-bit grey rounds to the nearest code", raw_png(PNG_FORMAT_LINEAR_Y, grey16.data()), FileFormat::kPng,
        D3DFMT_L8, rounded);
    Indexed ip = indexed_pattern(16);
    std::vector<std::uint8_t> map;
    // PNG palettes hold R, G, B, so the high byte of the colour goes first, the reverse of the
    // pixel order used elsewhere here.
    for (std::uint32_t c : kPalette) map.insert(map.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
    add("png palette", raw_png(PNG_FORMAT_RGB_COLORMAP, ip.indices.data(), map.data(), 16), FileFormat::kPng, D3DFMT_X8R8G8B8,
        ip.expected);
  }
  add("tga 24", tga(W, H, opaque, false), FileFormat::kTga, D3DFMT_X8R8G8B8, opaque);
  add("tga 32 with alpha", tga(W, H, translucent, true), FileFormat::kTga, D3DFMT_A8R8G8B8, translucent);
  {
    // Run-length encoded, bottom row first, with runs that cross rows as writers make them.
    std::vector<std::uint8_t> f = tga(W, H, opaque, false);
    // Just the header is kept; type 10 is run-length true colour, and a descriptor of 0 puts the
    // bottom row first with no alpha.
    f.resize(18);
    f[2] = 10;
    f[17] = 0;
    Pixels flat(W * H * 4);
    for (std::uint32_t i = 0; i < W * H; ++i) {
      const std::uint8_t* c = &opaque[4 * ((i / W) * W)];  // each row the colour of its first pixel
      std::memcpy(&flat[4 * i], c, 4);
    }
    for (std::uint32_t r = 0; r < H; ++r) {
      const std::uint8_t* c = &flat[4 * ((H - 1 - r) * W)];
      // A packet's low seven bits hold its pixel count less one, and the top bit marks a run. W -
      // 3 = 4 is thus a run of 5, and the 1 below is a raw packet of 2; together they fill the 7
      // pixels of a row.
      f.insert(f.end(), {std::uint8_t(0x80 | (W - 3)), c[0], c[1], c[2]});  // W-2 pixels of the row's colour
      f.insert(f.end(), {1, c[0], c[1], c[2], c[0], c[1], c[2]});           // and 2 raw ones
    }
    add("tga RLE bottom-up", f, FileFormat::kTga, D3DFMT_X8R8G8B8, flat);
    // Grey, 8 bits a pixel.
    std::vector<std::uint8_t> g(18, 0);
    g[2] = 3;
    put_le16(&g[12], W);
    put_le16(&g[14], H);
    g[16] = 8;
    g[17] = 0x20;
    Pixels expected(W * H * 4);
    for (std::uint32_t i = 0; i < W * H; ++i) {
      g.push_back(opaque[4 * i + 1]);
      expected[4 * i] = expected[4 * i + 1] = expected[4 * i + 2] = opaque[4 * i + 1];
      expected[4 * i + 3] = 255;
    }
    add("tga grey", g, FileFormat::kTga, D3DFMT_L8, expected);
    // 16 bits a pixel, five a channel: widened by the rule, not by repeating bits.
    std::vector<std::uint8_t> c16(18, 0);
    c16[2] = 2;
    put_le16(&c16[12], W);
    put_le16(&c16[14], H);
    c16[16] = 16;
    // The descriptor claims no alpha bits, so the sixteenth bit of a pixel is not alpha and the
    // result is X8R8G8B8.
    c16[17] = 0x20;
    for (std::uint32_t i = 0; i < W * H; ++i) {
      std::uint32_t v = 0;
      // Blue lands in the low five bits, green and red above it. The rounding is the same as in
      // quantised, so the stored codes are the ones the expected picture was built from.
      for (int c = 0; c < 3; ++c) v |= ((opaque[4 * i + c] * 31u + 127) / 255) << (5 * c);
      c16.push_back(std::uint8_t(v));
      c16.push_back(std::uint8_t(v >> 8));
    }
    add("tga 16-bit colour", c16, FileFormat::kTga, D3DFMT_X8R8G8B8, quantised(opaque, {5, 5, 5}));
  }
  add("ppm colour", ppm(W, H, opaque, false), FileFormat::kPpm, D3DFMT_X8R8G8B8, opaque);
  Pixels grey = opaque;
  for (std::size_t i = 0; i < grey.size(); i += 4) grey[i] = grey[i + 2] = grey[i + 1];
  add("pgm 16-bit grey", ppm(W, H, opaque, true), FileFormat::kPpm, D3DFMT_L8, grey);
  add("pfm colour", pfm(W, H, opaque), FileFormat::kPfm, D3DFMT_X8R8G8B8, opaque);
  {
    // (1, 0.5, 0.25) through the 2.2 display gamma.
    Pixels flat(W * H * 4);
    // In B, G, R order: 0.25^(1/2.2) * 255 = 136, 0.5^(1/2.2) * 255 = 186, and 1 stays 255.
    for (std::size_t i = 0; i < flat.size(); i += 4) flat[i] = 136, flat[i + 1] = 186, flat[i + 2] = 255, flat[i + 3] = 255;
    // The expected pixels are left empty, so this case checks format, size, surfaces and prefixes
    // but not colours.
    cases.push_back({"jpeg progressive", raw_jpeg(3, true), FileFormat::kJpg, D3DFMT_X8R8G8B8, 16, 16, 1, 1, {}, 0});
  add("radiance hdr, flat scanlines", hdr(W, H), FileFormat::kHdr, D3DFMT_X8R8G8B8, flat);
    // Run-length scanlines: 2, 2, width, then each channel as a run and a literal stretch.
    std::vector<std::uint8_t> f = text_bytes("#?RGBE\n\n-Y 2 +X 9\n");
    for (int y = 0; y < 2; ++y) {
      // The width follows the two 2s with its high byte first. This scanline form starts at a
      // width of 8, so the case is 9 wide and not W.
      f.insert(f.end(), {2, 2, 0, 9});
      // The four channels come one after another, not interleaved. A count above 128 is a run of
      // count - 128, here 6, and a smaller one is that many literal bytes, here 3, making up the
      // 9.
      for (std::uint8_t v : {128, 64, 32, 129}) f.insert(f.end(), {0x80 | 6, v, 3, v, v, v});
    }
    Pixels expected(9 * 2 * 4);
    for (std::size_t i = 0; i < expected.size(); i += 4) expected[i] = 136, expected[i + 1] = 186, expected[i + 2] = 255, expected[i + 3] = 255;
    cases.push_back({"radiance hdr, run-length scanlines", f, FileFormat::kHdr, D3DFMT_X8R8G8B8, 9, 2, 1, 1, expected, 1});
  }

  {
    constexpr std::uint32_t JW = 32, JH = 24;
    // A smooth picture survives lossy coding with small errors, which is what lets the tolerances
    // below stay low; a busy one would not.
    Pixels smooth = smooth_pattern(JW, JH);
    cases.push_back({"jpeg colour", write_jpeg(smooth.data(), JW, JH, false, 95), FileFormat::kJpg, D3DFMT_X8R8G8B8, JW, JH,
                     1, 1, smooth, 12});
    Pixels g = grey_of(smooth), expected(smooth.size());
    for (std::size_t i = 0; i < g.size(); ++i) expected[4 * i] = expected[4 * i + 1] = expected[4 * i + 2] = g[i], expected[4 * i + 3] = 255;
    cases.push_back({"jpeg grey", write_jpeg(g.data(), JW, JH, true, 95), FileFormat::kJpg, D3DFMT_L8, JW, JH, 1, 1, expected, 6});
  }

  for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                      D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8, D3DFMT_DXT1, D3DFMT_DXT3, D3DFMT_DXT5}) {
    Image image = dds_image(f, 8, 4, 1, false);
    // The expected pixels come from the image before it was written, after its conversion to the
    // format. What the format itself loses is therefore on both sides, and the comparison can be
    // exact even for DXT.
    cases.push_back({std::string("dds ") + format_name(f), write_dds(image), FileFormat::kDds, f, 8, 8, 4, 1, bgra_of(image)});
  }
  {
    // The loop above runs both sides through the same conversion, so a shared mistake could cancel
    // out. Here level 0 is compared with the pattern itself; its first byte is 0 because dds_image
    // stamps face 0 with 0.
    Image image = dds_image(D3DFMT_A8R8G8B8, 8, 4, 1, false);
    cases.push_back({"dds A8R8G8B8 is the pattern itself", write_dds(image), FileFormat::kDds, D3DFMT_A8R8G8B8, 8, 8, 4, 1,
                     [] { Pixels p = busy_pattern(8, 8, true); p[0] = 0; return p; }()});
    image = dds_image(D3DFMT_DXT1, 8, 4, 1, false);
    cases.push_back({"dds DX10 header BC1", write_dds(image, {.dx10_header = true}), FileFormat::kDds, D3DFMT_DXT1, 8, 8, 4, 1,
                     bgra_of(image)});
    image = dds_image(D3DFMT_X8R8G8B8, 8, 2, 1, false);
    cases.push_back({"dds partial mip chain", write_dds(image), FileFormat::kDds, D3DFMT_X8R8G8B8, 8, 8, 2, 1, bgra_of(image)});
    image = dds_image(D3DFMT_X8R8G8B8, 8, 4, 6, true);
    cases.push_back({"dds cube map", write_dds(image), FileFormat::kDds, D3DFMT_X8R8G8B8, 8, 8, 4, 6, bgra_of(image)});
    image = dds_image(D3DFMT_DXT5, 8, 4, 6, true);
    cases.push_back({"dds DX10 cube map", write_dds(image, {.dx10_header = true}), FileFormat::kDds, D3DFMT_DXT5, 8, 8, 4, 6,
                     bgra_of(image)});
    image = dds_image(D3DFMT_X8R8G8B8, 8, 4, 1, true);
    cases.push_back({"dds cube map with one face", write_dds(image, {.cube_face_bits = 0x400}), FileFormat::kDds,
                     D3DFMT_X8R8G8B8, 8, 8, 4, 1, bgra_of(image)});
  }
  return cases;
}

TEST(Decoders, AcceptEveryVariantAndRefuseEveryPrefix) {
  for (const Accepted& c : accepted_cases()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    DecodeResult r = decode_picture(c.file);
    ASSERT_TRUE(r.ok()) << r.reason;
    const Image& image = r.image;
    EXPECT_EQ(image.file_format, c.file_format);
    // Names are compared rather than enum values, so a failure prints readable formats.
    EXPECT_STREQ(format_name(image.format), format_name(c.format));
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.levels, c.levels);
    EXPECT_EQ(image.faces, c.faces);
    // This has to stop the case on failure: the checks below go through the surfaces, and the
    // picture comparison needs the first one.
    ASSERT_EQ(image.surfaces.size(), std::size_t(c.levels) * c.faces);
    for (const Surface& s : image.surfaces) EXPECT_EQ(s.bytes.size(), surface_bytes(image.format, s.width, s.height));
    if (!c.expected.empty()) {
      EXPECT_LE(max_difference(bgra_of(image), c.expected), c.tolerance);
    }
    EXPECT_EQ(check_prefixes(c.file, [](Bytes b) { return decode_picture(b); }), "");
  }
}

// A file padded past its picture: the formats that know where their data ends say so, and
// the bytes up to there decode as the whole padded file does. Every prefix of the padding
// included, the end is the same once the bytes reach it.
TEST(Decoders, PaddedFilesEndWhereTheirDataDoes) {
  for (const Accepted& c : accepted_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> padded = c.file;
    padded.resize(c.file.size() + 100000, 0);
    const std::optional<std::uint64_t> end = picture_data_end(padded);
    const FileFormat f = c.file_format;
    // A bare DIB, PPM, PFM and HDR give no end, and the test insists on that as firmly as on the
    // ends of the other five.
    const bool says = f == FileFormat::kBmp || f == FileFormat::kTga || f == FileFormat::kDds || f == FileFormat::kJpg ||
                      f == FileFormat::kPng;
    ASSERT_EQ(end.has_value(), says);
    if (!end) continue;
    EXPECT_LE(*end, c.file.size());
    // The padded file is decoded whole and again cut at the reported end. If the end were too
    // early, the cut copy would be refused or differ in its surfaces.
    const DecodeResult whole = decode_picture(padded), cut = decode_picture(Bytes(padded).first(std::size_t(*end)));
    ASSERT_TRUE(whole.ok()) << whole.reason;
    ASSERT_TRUE(cut.ok()) << cut.reason;
    EXPECT_EQ(cut.image.format, whole.image.format);
    ASSERT_EQ(cut.image.surfaces.size(), whole.image.surfaces.size());
    for (std::size_t i = 0; i < cut.image.surfaces.size(); ++i) EXPECT_EQ(cut.image.surfaces[i].bytes, whole.image.surfaces[i].bytes);
    // The reader asks with what it has read so far: before the end, no end past the data.
    for (std::size_t n = 1; n < c.file.size(); ++n) {
      // A prefix may give no answer yet, but an answer given early has to be the final one, since
      // a caller may stop reading there.
      const std::optional<std::uint64_t> early = picture_data_end(Bytes(padded).first(n));
      if (early) {
        ASSERT_EQ(*early, *end) << "from the first " << n << " bytes";
      }
    }
  }
}

TEST(Decoders, DdsKeepsEveryStoredSurfaceAndFaceOrder) {
  // Side 16 with 5 levels and 6 faces makes 30 surfaces. The face stamps stay distinct after
  // rounding to 5 bits of blue: 0, 5, 10, 15, 19, 24.
  Image image = dds_image(D3DFMT_R5G6B5, 16, 5, 6, true);
  DecodeResult r = decode_dds(write_dds(image));
  ASSERT_TRUE(r.ok()) << r.reason;
  ASSERT_EQ(r.image.surfaces.size(), image.surfaces.size());
  // Stored bytes are compared directly, with no conversion to BGRA, and for every level and face,
  // where the table's picture check covers level 0 of face 0.
  for (std::size_t i = 0; i < image.surfaces.size(); ++i) {
    EXPECT_EQ(r.image.surfaces[i].width, image.surfaces[i].width) << i;
    EXPECT_EQ(r.image.surfaces[i].bytes, image.surfaces[i].bytes) << i;
  }
}

struct Refused {
  std::string name;
  std::vector<std::uint8_t> file;
  std::string reason;  // a fragment of the refusal
};

// Overwrites four bytes, low byte first, in a copy of the file. The offset counts from the start
// of the file, and at + 4 must not go past its end.
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> f, std::size_t at, std::uint32_t value) {
  put_le32(&f[at], value);
  return f;
}

std::vector<Refused> refused_cases() {
  const Pixels p = busy_pattern(W, H, false);
  const std::vector<std::uint8_t> bmp24 = write_bmp(p.data(), W, H, {});
  Indexed ip = indexed_pattern(16);
  const std::vector<std::uint8_t> bmp8 = write_indexed_bmp(ip.indices.data(), W, H, palette(16), {.bits = 8});
  const std::vector<std::uint8_t> rle8 = write_indexed_bmp(ip.indices.data(), W, H, palette(16), {.compression = BmpCompression::kRle8});
  // The run-length data starts after the file header, the info header and 16 palette entries of 4
  // bytes: 14 + 40 + 64 = 118.
  const std::size_t rle_at = 14 + 40 + 16 * 4;
  std::vector<std::uint8_t> long_run = rle8, delta = rle8, absolute = rle8;
  // The first byte of the data is the length of the first run; 8 pixels do not fit a row of 7.
  long_run[rle_at] = W + 1;
  // 0, 2 is the escape for a move, followed by the steps across and up. Moving 6 rows leaves a
  // bitmap of 5.
  delta.insert(delta.begin() + rle_at, {0, 2, 0, H + 1});
  // 0 followed by a count of 3 or more starts an absolute run: 9 indices for a row of 7, then a
  // zero byte because such runs are filled to an even length.
  absolute.insert(absolute.begin() + rle_at, {0, W + 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0});
  const std::vector<std::uint8_t> dds = write_dds(dds_image(D3DFMT_A8R8G8B8, 8, 4, 1, false));
  std::vector<std::uint8_t> cube = write_dds(dds_image(D3DFMT_A8R8G8B8, 8, 4, 6, true));
  std::vector<std::uint8_t> png = write_png(p.data(), W, H, false);
  // Counting from the end, the closing chunk takes 12 bytes and the checksum of the image data 4,
  // so the byte 20 from the end is still data.
  png[png.size() - 20] ^= 0x55;  // inside the image data: its checksum no longer matches

  // A header at the side limit passes, one past it is refused before anything is read.
  std::vector<std::uint8_t> wide_ok = write_bmp(busy_pattern(16384, 1, false).data(), 16384, 1, {});
  // Patched BMP offsets: 10 pixel offset, 14 header size, 18 width, 22 height, 30 compression, 46
  // palette count. For DDS: 4 header size, 12 height, 16 width, 28 mip count, 92 a channel mask,
  // 112 the cube and volume flags. Several cases sit just past a rule: a side of 8 has 4 levels at
  // most, so 5 is refused, and 16384 by 16384 passes the side limit and has to be stopped by the
  // memory limit.
  return {
      {"bmp width past the limit", patched(bmp24, 18, 16385), "16384 per side"},
      {"bmp sides whose product overflows 32 bits", patched(patched(bmp24, 18, 0x7fffffff), 22, 0x7fffffff), "per side"},
      {"bmp height INT32_MIN", patched(bmp24, 22, 0x80000000), "per side"},
      {"bmp memory past the limit", patched(patched(wide_ok, 18, 16384), 22, 16384), "MiB"},
      {"bmp pixel offset past the end", patched(bmp24, 10, 1u << 30), "past the end"},
      {"bmp pixels cut off", {bmp24.begin(), bmp24.end() - 1}, "cut off"},
      {"bmp palette of 1000 entries", patched(bmp8, 46, 1000), "palette"},
      {"bmp palette past the end", {bmp8.begin(), bmp8.begin() + 14 + 40 + 30}, "palette runs past"},
      {"bmp header size unknown", patched(bmp24, 14, 20), "header of 20"},
      {"bmp 0 wide", patched(bmp24, 18, 0), "no pixels"},
      {"bmp JPEG compression", patched(bmp24, 30, 4), "compression 4"},
      {"bmp RLE run past its row", long_run, "past the end of its row"},
      {"bmp RLE delta past the bitmap", delta, "delta"},
      {"bmp RLE absolute run past its row", absolute, "absolute run"},
      {"bmp RLE top-down", patched(rle8, 22, std::uint32_t(-std::int32_t(H))), "top-down"},
      {"dds mip count beyond log2", patched(dds, 28, 5), "more than"},
      {"dds side past the limit", patched(dds, 16, 1u << 20), "per side"},
      {"dds 0 high", patched(dds, 12, 0), "no pixels"},
      {"dds data cut off", {dds.begin(), dds.end() - 1}, "cut off"},
      {"dds header size", patched(dds, 4, 100), "124"},
      {"dds volume", patched(dds, 112, 0x200000), "volume"},
      {"dds unknown masks", patched(dds, 92, 0x1234), "pixel format"},
      {"dds cube map without faces", patched(cube, 112, 0x200), "no faces"},
      {"dds cube map not square", patched(cube, 16, 4), "square"},
      {"jpeg with four components", raw_jpeg(4, false), "4 colour components"},
      {"jpeg with endless scans", endless_scans(), "more than 500 scans"},
      {"jpeg garbage after the markers", {0xFF, 0xD8, 0xFF, 0xE0, 0, 2, 0xFF, 0x00, 1, 2, 3}, "JPEG"},
      {"png bad checksum", png, "PNG"},
      {"ppm sample maximum 0", text_bytes("P6 2 2 0\n............"), "maximum"},
      {"ppm samples cut off", text_bytes("P6 2 2 255\n12345"), "cut off"},
      {"ppm side past the limit", text_bytes("P5 16385 1 255\n"), "per side"},
      {"pfm samples cut off", text_bytes("PF\n2 2\n-1.0\nabc"), "cut off"},
      {"hdr header without size", text_bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n"), "HDR"},
      {"empty file", {}, "empty"},
      {"nothing recognised", text_bytes("hello, this is not a picture at all"), "no picture format"},
  };
}

TEST(Decoders, RefuseHostileHeadersWithAReason) {
  for (const Refused& c : refused_cases()) {
    SCOPED_TRACE(c.name);
    DecodeResult r = decode_picture(c.file);
    EXPECT_EQ(r.status, DecodeStatus::kRefused) << r.image.dump();
    // A fragment is enough, so the wording around it may change, but a file refused for some other
    // reason still fails the test.
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
  }
}

TEST(Decoders, SideLimitHoldsAtTheLimitAndRefusesOnePast) {
  std::vector<std::uint8_t> at = write_bmp(busy_pattern(16384, 1, false).data(), 16384, 1, {});
  EXPECT_TRUE(decode_picture(at).ok());
  // The two files differ in the width field alone. The patched one is also short of pixel data, so
  // the expected reason shows that the side limit is checked before the data's length.
  DecodeResult past = decode_picture(patched(at, 18, 16385));
  EXPECT_NE(past.reason.find("16384 per side"), std::string::npos) << past.reason;
}

TEST(Decoders, ContentDecidesNotPosition) {
  // A DIB header behind a BMP magic is still a BMP; the same header alone is a DIB.
  const Pixels p = busy_pattern(W, H, false);
  std::vector<std::uint8_t> bmp = write_bmp(p.data(), W, H, {});
  EXPECT_EQ(decode_picture(bmp).image.file_format, FileFormat::kBmp);
  // Dropping the 14-byte file header leaves the info header at the front, with the palette and
  // pixels after it.
  std::vector<std::uint8_t> dib(bmp.begin() + 14, bmp.end());
  EXPECT_EQ(decode_picture(dib).image.file_format, FileFormat::kDib);
  // A broken BMP is not rescued by a later decoder, and its own reason is kept.
  DecodeResult r = decode_picture(patched(bmp, 10, 1u << 30));
  // Had a later decoder been tried, the reason would be that decoder's or the general one about no
  // known format, and the word would be missing.
  EXPECT_NE(r.reason.find("bitmap"), std::string::npos) << r.reason;
}

}  // namespace
}  // namespace d3dx::test
