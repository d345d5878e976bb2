// The two file loaders on the real device (offscreen): the shipped pictures, the sizes
// and levels the defaults give, content deciding the format whatever the name, the cube
// loader's refusals, face order, and a failed load leaving the caller's handle alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <type_traits>

#include <sys/stat.h>
#include <unistd.h>

#include "offscreen_device/offscreen_device.h"
#include "platform/d3d9/d3d9.h"
#include "picture_writers/picture_writers.h"
#include "platform/d3dx/texture_loaders.h"
#include "test_pictures.h"

namespace d3dx::test {
namespace {

// Runs the 2-D and the cube loader against a real device and checks the textures they make. The
// usual path is to build a picture in memory, write it to a scratch directory, load it by path,
// lock the texture and unpack its texels to B,G,R,A, so that colour checks look the same whatever
// format the device holds. One device and one directory serve the whole suite, so a test that
// reuses a file name overwrites the earlier file and must load its own before writing the next.
const std::string kData = std::string(GLIMMER_SOURCE_DIR) + "/data/";

// The shared state is static because gtest builds a new fixture object for each test, while the
// device is opened once.
class Loaders : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    offscreen::DeviceOptions options;
    options.style = 0;
    std::string error;
    ASSERT_TRUE(offscreen::open_device(options, &screen_, &error)) << error;
    device_ = screen_.device;
    // The process id keeps two concurrent runs apart; otherwise one run's teardown would delete
    // files the other is still loading.
    dir_ = std::filesystem::temp_directory_path() / ("d3dx_tests_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  // device_ is only a copy of the pointer in screen_, so it is cleared once the screen is closed.
  // Removing the directory also takes the FIFO and the sparse files with it.
  static void TearDownTestSuite() {
    offscreen::close_device(&screen_);
    device_ = nullptr;
    std::filesystem::remove_all(dir_);
  }

  // Replaces any earlier file of that name and returns its full path. Callers take c_str() of the
  // returned temporary inside the load call itself, where it lives until the call has returned. An
  // empty vector skips fwrite and leaves a file of zero length.
  static std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
  }

  // Level `level` of a 2-D texture (or of face `face` of a cube) as B,G,R,A.
  template <typename Texture>
  static Pixels read_level(Texture* t, std::uint32_t level, int face = -1) {
    D3DSURFACE_DESC desc{};
    t->GetLevelDesc(level, &desc);
    D3DLOCKED_RECT locked{};
    HRESULT hr;
    // The two interfaces take different LockRect arguments, so the choice must be made at compile
    // time: the branch not taken would not compile for the other type. The default face of -1 is
    // never used for a 2-D texture.
    if constexpr (std::is_same_v<Texture, IDirect3DCubeTexture9>) hr = t->LockRect(D3DCUBEMAP_FACES(face), level, &locked, nullptr, D3DLOCK_READONLY);
    else hr = t->LockRect(level, &locked, nullptr, D3DLOCK_READONLY);
    EXPECT_EQ(hr, D3D_OK);
    const std::size_t row = row_bytes(desc.Format, desc.Width);
    std::vector<std::uint8_t> packed(row * row_count(desc.Format, desc.Height));
    // Copies row by row because Pitch, the distance between locked rows, may be larger than the
    // bytes a row holds, while to_bgra8 is given tightly packed rows. Pitch is signed, hence the
    // signed offset.
    for (std::uint32_t y = 0; y < row_count(desc.Format, desc.Height); ++y)
      std::memcpy(&packed[y * row], static_cast<std::uint8_t*>(locked.pBits) + std::ptrdiff_t(y) * locked.Pitch, row);
    if constexpr (std::is_same_v<Texture, IDirect3DCubeTexture9>) t->UnlockRect(D3DCUBEMAP_FACES(face), level);
    else t->UnlockRect(level);
    Pixels out(std::size_t(desc.Width) * desc.Height * 4);
    to_bgra8(desc.Format, packed.data(), desc.Width, desc.Height, out.data());
    return out;
  }

  static offscreen::DeviceHandles screen_;
  static IDirect3DDevice9* device_;
  static std::filesystem::path dir_;
};

offscreen::DeviceHandles Loaders::screen_;
IDirect3DDevice9* Loaders::device_ = nullptr;
std::filesystem::path Loaders::dir_;

// Size of level 0 and the length of the whole chain; the smaller levels are worked out from these.
struct Expect {
  D3DFORMAT format;
  std::uint32_t width, height, levels;
};

// An ASSERT here leaves only this helper, not the test, so callers first assert that the load
// itself succeeded.
void expect_shape(IDirect3DTexture9* t, const Expect& e) {
  ASSERT_NE(t, nullptr);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(t->GetLevelDesc(0, &desc), D3D_OK);
  // Compares names rather than enum values so that a mismatch prints readable formats.
  EXPECT_STREQ(format_name(desc.Format), format_name(e.format));
  EXPECT_EQ(desc.Width, e.width);
  EXPECT_EQ(desc.Height, e.height);
  EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
  EXPECT_EQ(t->GetLevelCount(), e.levels);
  for (std::uint32_t l = 0; l < e.levels; ++l) {
    ASSERT_EQ(t->GetLevelDesc(l, &desc), D3D_OK);
    // Each side halves on its own and stops at 1. For 1024 x 512 with 11 levels, level 9 is 2 x 1
    // and level 10 is 1 x 1, where 512 >> 10 would give 0.
    EXPECT_EQ(desc.Width, std::max(1u, e.width >> l));
    EXPECT_EQ(desc.Height, std::max(1u, e.height >> l));
  }
}

TEST_F(Loaders, ShippedPicturesLoadTheRightWayUp) {
  IDirect3DTexture9* tile = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, (kData + "image.bmp").c_str(), &tile), D3D_OK) << last_load_error();
  expect_shape(tile, {D3DFMT_X8R8G8B8, 256, 256, 9});
  Pixels p = read_level(tile, 0);
  // Returns a pointer into the vector it is given, so dot and arrow must not be used after p is
  // assigned the next picture.
  auto at = [&](const Pixels& px, std::uint32_t w, std::uint32_t x, std::uint32_t y) { return &px[(std::size_t(y) * w + x) * 4]; };
  const std::uint8_t* dot = at(p, 256, 28, 28);  // the green dot, top left
  // Bytes run blue, green, red, alpha. The margin of 60 tolerates shading but fails if the picture
  // is flipped or its channels are swapped.
  EXPECT_GT(dot[1], dot[0] + 60);
  EXPECT_GT(dot[1], dot[2] + 60);
  const std::uint8_t* arrow = at(p, 256, 212, 60);  // the blue arrow's shaft, top right
  EXPECT_GT(arrow[0], arrow[2] + 60);
  tile->Release();

  IDirect3DTexture9* background = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, (kData + "background.jpg").c_str(), &background), D3D_OK) << last_load_error();
  expect_shape(background, {D3DFMT_X8R8G8B8, 1024, 512, 11});
  p = read_level(background, 0);
  const std::uint8_t* sky = at(p, 1024, 100, 10);
  const std::uint8_t* ground = at(p, 1024, 100, 500);
  EXPECT_GT(sky[0], sky[2] + 60);       // blue above
  EXPECT_GT(ground[2], ground[0] + 20);  // earth below
  background->Release();

  IDirect3DCubeTexture9* sky_cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileA(device_, (kData + "INCloudsCubemap.dds").c_str(), &sky_cube), D3D_OK)
      << last_load_error();
  D3DSURFACE_DESC desc{};
  sky_cube->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 256u);
  EXPECT_EQ(sky_cube->GetLevelCount(), 9u);
  // Direct3D numbers cube faces +X, -X, +Y, -Y, +Z, -Z, so 2 is up and 3 is down.
  const Pixels up = read_level(sky_cube, 0, 2), down = read_level(sky_cube, 0, 3);
  EXPECT_GT(up[0], up[2]);  // +Y is sky
  EXPECT_LT(down[0], 140);  // -Y is dark ground haze
  sky_cube->Release();
}

// Bytes this process has asked read() for so far.
std::uint64_t bytes_read() {
  // The kernel's rchar counter includes reads served from the page cache, so a cached file does
  // not hide a read. If the counter can't be read the result is 0.
  std::FILE* io = std::fopen("/proc/self/io", "r");
  unsigned long long rchar = 0;
  if (io) {
    if (std::fscanf(io, "rchar: %llu", &rchar) != 1) rchar = 0;
    std::fclose(io);
  }
  return rchar;
}

// A picture followed by far more padding than picture (a sparse file, so it costs no disk)
// loads as the picture alone, reading no more of it than its data and the first probe.
TEST_F(Loaders, APaddedPictureIsReadOnlyToTheEndOfItsData) {
  constexpr std::uint64_t kPadding = std::uint64_t(256) << 20;
  const std::string path = (dir_ / "padded.jpg").string();
  std::filesystem::copy_file(kData + "background.jpg", path, std::filesystem::copy_options::overwrite_existing);
  const std::uint64_t picture = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, picture + kPadding);
  IDirect3DTexture9* t = nullptr;
  // Taken after the copy, so that only the load is counted.
  const std::uint64_t before = bytes_read();
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, path.c_str(), &t), D3D_OK) << last_load_error();
  // The 1 MiB allowance covers the first probe and the reading of the counter itself, yet is tiny
  // beside the 256 MiB of padding.
  EXPECT_LT(bytes_read() - before, picture + (1u << 20));
  expect_shape(t, {D3DFMT_X8R8G8B8, 1024, 512, 11});
  t->Release();
  std::filesystem::remove(path);
}

TEST_F(Loaders, ContentDecidesTheFormatNotTheName) {
  const Pixels p = busy_pattern(640, 480, false);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, file("background.jpg", write_bmp(p.data(), 640, 480, {})).c_str(), &t), D3D_OK)
      << last_load_error();
  // Each side grows to the next power of two, 640 to 1024 and 480 to 512, and the longer one sets
  // the chain: 1024 down to 1 is 11 levels.
  expect_shape(t, {D3DFMT_X8R8G8B8, 1024, 512, 11});
  t->Release();
  const Pixels g = grey_of(smooth_pattern(100, 60));
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, file("grey.bmp", write_jpeg(g.data(), 100, 60, true, 90)).c_str(), &t), D3D_OK)
      << last_load_error();
  // A one-channel JPEG stays one channel on the device. 100 x 60 becomes 128 x 64, which has 8
  // levels.
  expect_shape(t, {D3DFMT_L8, 128, 64, 8});
  t->Release();
  const Pixels a = busy_pattern(16, 16, true);
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, file("alpha.png", write_bmp(a.data(), 16, 16, {.bits = 32})).c_str(), &t), D3D_OK);
  expect_shape(t, {D3DFMT_A8R8G8B8, 16, 16, 5});
  // 16 x 16 is already a power of two, so nothing is resampled and the texels, alpha included,
  // must match exactly.
  EXPECT_EQ(read_level(t, 0), a);
  t->Release();
}

TEST_F(Loaders, FlatPictureKeepsItsColourInEveryLevel) {
  Pixels flat(300 * 200 * 4);
  // Three different colour values, so that swapped channels would show as well as a drift in
  // brightness.
  for (std::size_t i = 0; i < flat.size(); i += 4) flat[i] = 201, flat[i + 1] = 33, flat[i + 2] = 97, flat[i + 3] = 255;
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, file("flat.bmp", write_bmp(flat.data(), 300, 200, {})).c_str(), &t), D3D_OK);
  expect_shape(t, {D3DFMT_X8R8G8B8, 512, 256, 10});
  // Level 0 tests the enlargement from 300 x 200 to 512 x 256; the levels below test that repeated
  // halving adds no rounding error.
  for (std::uint32_t l = 0; l < t->GetLevelCount(); ++l) {
    Pixels level = read_level(t, l);
    Pixels want(level.size());
    for (std::size_t i = 0; i < want.size(); i += 4) want[i] = 201, want[i + 1] = 33, want[i + 2] = 97, want[i + 3] = 255;
    EXPECT_EQ(level, want) << "level " << l;
  }
  t->Release();
}

// Builds an 8 x 8 cube whose texels name their origin: blue is 40 times the face, at most 200 for
// face 5, and green is 10 times the level. Surfaces are stored face by face, each with all its
// levels.
Image cube_image(std::uint32_t faces, std::uint32_t levels) {
  Image image;
  image.file_format = FileFormat::kDds;
  image.format = D3DFMT_A8R8G8B8;
  image.width = image.height = 8;
  image.cube = true;
  image.faces = faces;
  image.levels = levels;
  for (std::uint32_t f = 0; f < faces; ++f)
    for (std::uint32_t l = 0; l < levels; ++l) {
      const std::uint32_t s = 8 >> l;
      Surface surface{s, s, std::vector<std::uint8_t>(std::size_t(s) * s * 4)};
      for (std::size_t i = 0; i < surface.bytes.size(); i += 4)
        surface.bytes[i] = std::uint8_t(40 * f), surface.bytes[i + 1] = std::uint8_t(10 * l), surface.bytes[i + 2] = 7, surface.bytes[i + 3] = 255;
      image.surfaces.push_back(std::move(surface));
    }
  return image;
}

TEST_F(Loaders, CubeFaceIOfTheFileIsCubeFaceI) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileA(device_, file("cube.dds", write_dds(cube_image(6, 2))).c_str(), &cube), D3D_OK)
      << last_load_error();
  // The file stores two levels, 8 and 4; the loader completes the chain with 2 and 1.
  ASSERT_EQ(cube->GetLevelCount(), 4u);
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(read_level(cube, 0, f)[0], 40 * f) << f;
    EXPECT_EQ(read_level(cube, 1, f)[1], 10) << f;  // stored level kept
    EXPECT_EQ(read_level(cube, 3, f)[1], 10) << f;  // made from the stored one above
  }
  cube->Release();
}

// A valid header for a 16384 x 16384 24-bit BMP: 805 MB of pixels, which the file holds
// as a hole (no disk is used), so only a size check before reading can refuse it fast.
std::string huge_sparse_bmp(const std::filesystem::path& path) {
  // The pixel bytes come to 805306368, which still fits 32 bits. A row is 49152 bytes, a multiple
  // of four, so BMP row padding adds nothing.
  const std::uint32_t side = 16384, pixels = side * side * 3, size = 54 + pixels;
  std::vector<std::uint8_t> h(54, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = std::uint8_t(v >> (8 * i));
  };
  h[0] = 'B', h[1] = 'M';
  // Little-endian header fields: file size, offset of the pixels, info header size, width and
  // height. They agree with the real file length, so the file can't be refused as cut short.
  put32(2, size), put32(10, 54), put32(14, 40), put32(18, side), put32(22, side);
  h[26] = 1, h[28] = 24;
  put32(34, pixels);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(h.data(), 1, h.size(), f);
  std::fclose(f);
  std::filesystem::resize_file(path, size);
  return path.string();
}

// A plain open of a FIFO for reading blocks until a writer appears, so a loader that did not check
// the file type would hang the test.
std::string fifo(const std::filesystem::path& path) {
  ::mkfifo(path.c_str(), 0600);
  return path.string();
}

Image dds_image_2d() {
  Image image = cube_image(1, 1);
  image.cube = false;
  return image;
}

// A 32-bit DDS without alpha stays X8R8G8B8 on the device, however its header says so:
// writers differ in whether they clear the unused alpha mask.
TEST_F(Loaders, AnOpaqueDdsKeepsItsX8R8G8B8) {
  Image image = dds_image_2d();
  image.format = D3DFMT_X8R8G8B8;
  const std::vector<std::uint8_t> legacy = write_dds(image);
  std::vector<std::uint8_t> stray_alpha_mask = legacy;
  // Skips the 4-byte magic, the 72 header bytes before the pixel format and the 28 before its
  // alpha mask, then takes the mask's high byte, byte 107 of the file.
  stray_alpha_mask[4 + 72 + 28 + 3] = 0xff;  // alpha mask 0xff000000, DDPF_ALPHAPIXELS still clear
  for (const auto& [name, bytes] : {std::pair{"masks", legacy}, {"stray alpha mask", stray_alpha_mask},
                                    {"DX10 header", write_dds(image, {.dx10_header = true})}}) {
    SCOPED_TRACE(name);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileA(device_, file("opaque.dds", bytes).c_str(), &t), D3D_OK) << last_load_error();
    D3DSURFACE_DESC desc{};
    t->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    t->Release();
  }
}

TEST_F(Loaders, FailuresLeaveTheHandleAndSayWhy) {
  // Made-up addresses, compared but never dereferenced. They are not null, so a loader that
  // cleared the handle on failure would be caught too.
  auto* const untouched_2d = reinterpret_cast<IDirect3DTexture9*>(0x1234);
  auto* const untouched_cube = reinterpret_cast<IDirect3DCubeTexture9*>(0x5678);
  const Pixels g = smooth_pattern(32, 32);
  struct Case {
    std::string name, path;
    bool cube;
    std::string reason;
  };
  // Every file is made while this table is built, before any load, so names must differ between
  // rows. Rows are evaluated in order; the second FIFO row reuses the pipe that the first one
  // made.
  const std::vector<Case> cases = {
      {"missing file", (dir_ / "nothing.bmp").string(), false, "cannot open"},
      {"empty file", file("empty.bmp", {}), false, "empty"},
      {"unrecognised content", file("noise.bmp", text_bytes("not a picture")), false, "no picture format"},
      {"a directory", dir_.string(), false, "is a directory, not a regular file"},
      {"a FIFO with no writer", fifo(dir_ / "pipe.bmp"), false, "is a FIFO, not a regular file"},
      {"a cube from a FIFO", (dir_ / "pipe.bmp").string(), true, "is a FIFO"},
      {"an endless device", "/dev/zero", false, "is a character device"},
      {"an 800 MB picture, refused unread", huge_sparse_bmp(dir_ / "huge.bmp"), false, "holds more than"},
      {"cube from a one-face DDS", file("one.dds", write_dds(cube_image(1, 1), {.cube_face_bits = 0x400})), true, "1 of 6"},
      {"cube from a 2-D DDS", file("flat.dds", write_dds(dds_image_2d())), true, "not a cube map"},
      {"cube from a JPEG", file("INCloudsCubemap.dds", write_jpeg(g.data(), 32, 32, false, 90)), true, "not a cube map"},
      {"cube from a missing file", (dir_ / "nothing.dds").string(), true, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.cube) {
      IDirect3DCubeTexture9* cube = untouched_cube;
      EXPECT_NE(D3DXCreateCubeTextureFromFileA(device_, c.path.c_str(), &cube), D3D_OK);
      EXPECT_EQ(cube, untouched_cube);
    } else {
      IDirect3DTexture9* t = untouched_2d;
      EXPECT_EQ(D3DXCreateTextureFromFileA(device_, c.path.c_str(), &t), D3DXERR_INVALIDDATA);
      EXPECT_EQ(t, untouched_2d);
    }
    // The reason is only a part of the message, which is read straight after the load, before the
    // next case can replace it.
    EXPECT_NE(std::string(last_load_error()).find(c.reason), std::string::npos) << last_load_error();
  }
}

}  // namespace
}  // namespace d3dx::test
