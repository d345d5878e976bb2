// glimmerbox-tool texture FILE [--cube] [--png OUT.png]
// Loads FILE with the 2-D (or, with --cube, the cube) texture loader on an offscreen
// device and prints what it made; --png writes level 0 (a cube's six faces left to right,
// in the order +X, -X, +Y, -Y, +Z, -Z).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "offscreen_device/offscreen_device.h"
#include "platform/d3d9/d3d9.h"
#include "picture_writers/picture_writers.h"
#include "platform/d3dx/pixel_format.h"
#include "platform/d3dx/texture_loaders.h"
#include "platform/window/win32.h"
#include "platform/window/window_backend.h"

namespace tool {
namespace {

struct Options {
  std::string file;
  bool cube = false;
  // Empty means that no picture is wanted, and texture_command then skips both the locking and the
  // writing.
  std::string png;
};

// `o` may be partly filled when this returns false, and `error` then holds the reason. Options and
// FILE may come in either order.
bool parse(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 0; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--cube")) {
      o.cube = true;
    } else if (!std::strcmp(argv[i], "--png")) {
      if (!take_value(argc, argv, &i, "a file name", &o.png, &error)) return false;
      if (!png_file_name("--png", o.png, &error)) return false;
    } else if (argv[i][0] == '-' && argv[i][1]) {
      // A lone "-" does not get here, because the test asks for a second character; it is taken as
      // a file name. The comma sets the message and still returns false.
      return (error = unknown_option(argv[i]), false);
    } else if (o.file.empty()) {
      o.file = argv[i];
    } else {
      return (error = "only one FILE may be given", false);
    }
  }
  if (o.file.empty()) return (error = "no FILE given", false);
  return true;
}

// Level 0 of a locked surface as B,G,R,A rows, into a picture `stride` pixels wide.
void copy_level(D3DFORMAT format, const D3DLOCKED_RECT& locked, std::uint32_t w, std::uint32_t h,
                std::vector<std::uint8_t>& picture, std::uint32_t stride, std::uint32_t x0) {
  // Sizes are counted in the format's own stored rows, which need not be rows of pixels:
  // block-compressed formats store rows of blocks. That is why the first loop runs to `rows` and
  // the last one to `h`.
  const std::size_t row = d3dx::row_bytes(format, w);
  const std::uint32_t rows = d3dx::row_count(format, h);
  std::vector<std::uint8_t> packed(row * rows), bgra(std::size_t(w) * h * 4);
  // Pitch may be larger than the bytes a row uses, so rows are copied one at a time and the
  // padding between them is dropped before conversion.
  for (std::uint32_t y = 0; y < rows; ++y)
    std::memcpy(&packed[y * row], static_cast<const std::uint8_t*>(locked.pBits) + std::ptrdiff_t(y) * locked.Pitch, row);
  d3dx::to_bgra8(format, packed.data(), w, h, bgra.data());
  // Places the level at column x0 of the wider picture. For face 2 of a 64-pixel cube, x0 is 128
  // and the stride 384, so its row 1 starts at byte (384 + 128) * 4 = 2048.
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(&picture[(std::size_t(y) * stride + x0) * 4], &bgra[std::size_t(y) * w * 4], std::size_t(w) * 4);
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // No bytes at all counts as a failure, though the file has been created by then.
  bool ok = !bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a failed write. Its result matters
  // because buffered bytes may reach the disk only at this point.
  return std::fclose(f) == 0 && ok;
}

// Returns the exit status, so a caller can report and leave in one statement.
int fail(const std::string& reason) {
  std::fprintf(stderr, "error: %s\n", reason.c_str());
  return 1;
}

}  // namespace

int texture_command(int argc, char** argv) {
  Options o;
  std::string error;
  if (!parse(argc, argv, o, error)) return usage_error("texture", error);
  offscreen::Device screen;
  offscreen::DeviceOptions options;
  options.style = 0;  // never shown
  if (!screen.open(options, &error)) return fail(error);
  IDirect3DDevice9* device = screen.device();

  D3DSURFACE_DESC desc{};
  // Multiplies the picture's width when the PNG is written: six faces side by side, or one for a
  // 2-D texture.
  std::uint32_t levels = 0, faces = o.cube ? 6 : 1;
  std::vector<std::uint8_t> picture;
  if (o.cube) {
    IDirect3DCubeTexture9* cube = nullptr;
    if (D3DXCreateCubeTextureFromFileA(device, o.file.c_str(), &cube) != D3D_OK) return fail(d3dx::last_load_error());
    cube->GetLevelDesc(0, &desc);
    levels = cube->GetLevelCount();
    // The faces lie in one row, so only the width grows: 64 by 64 faces make a picture of 384 by
    // 64.
    picture.resize(std::size_t(desc.Width) * 6 * desc.Height * 4);
    // The test on the PNG name sits in the loop condition, so without --png no face is locked.
    for (std::uint32_t f = 0; f < 6 && !o.png.empty(); ++f) {
      D3DLOCKED_RECT locked{};
      // D3DCUBEMAP_FACES counts from 0 in the order +X, -X, +Y, -Y, +Z, -Z, so the loop index is
      // the face and also its place from the left.
      auto face = static_cast<D3DCUBEMAP_FACES>(f);
      if (cube->LockRect(face, 0, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK) {
        // This return bypasses the Release after the loop, so the reference is given up here.
        cube->Release();
        return fail("cannot read the cube texture back");
      }
      copy_level(desc.Format, locked, desc.Width, desc.Height, picture, desc.Width * 6, f * desc.Width);
      cube->UnlockRect(face, 0);
    }
    cube->Release();
  } else {
    IDirect3DTexture9* texture = nullptr;
    if (D3DXCreateTextureFromFileA(device, o.file.c_str(), &texture) != D3D_OK) return fail(d3dx::last_load_error());
    texture->GetLevelDesc(0, &desc);
    levels = texture->GetLevelCount();
    picture.resize(std::size_t(desc.Width) * desc.Height * 4);
    if (!o.png.empty()) {
      D3DLOCKED_RECT locked{};
      if (texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY) != D3D_OK) {
        texture->Release();
        return fail("cannot read the texture back");
      }
      copy_level(desc.Format, locked, desc.Width, desc.Height, picture, desc.Width, 0);
      texture->UnlockRect(0);
    }
    // The description, level count and pixels have all been copied out by now, so the PNG and the
    // printed line no longer need the texture.
    texture->Release();
  }

  if (!o.png.empty()) {
    const std::uint32_t width = desc.Width * faces;
    if (!write_file(o.png, d3dx::write_png(picture.data(), width, desc.Height, d3dx::has_alpha(desc.Format))))
      return fail("cannot write '" + o.png + "'");
  }
  // Comes after the PNG is written, so a failed write prints its error and no summary.
  std::printf("format=%s width=%u height=%u levels=%u%s\n", d3dx::format_name(desc.Format), desc.Width, desc.Height,
              levels, o.cube ? " faces=6" : "");
  return 0;
}

}  // namespace tool
