// Every texel format in the table, decoded by both of its users, the device (what the
// samplers read of a level) and the loaders (to_bgra8), against the platform's rule
// written out here on its own: an n-bit channel is code / (2^n - 1), taken to the nearest
// 8-bit code. Texels of up to 16 bits are tried at every value; wider ones at every code
// of each channel, the other bits held at 0, at all ones and at a mixed pattern.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3d9/pipeline/texel_formats.h"
#include "platform/d3d9/pipeline/texture_storage.h"
#include "platform/d3d9/texel_format_table.h"
#include "platform/d3dx/pixel_format.h"

namespace {

using d3d9::TexelFormatRow;

constexpr unsigned kWidth = 256;  // texels a row, for both users

uint32_t rule_channel(uint32_t texel, uint32_t mask) {
  const uint32_t max = mask >> std::countr_zero(mask);
  return uint32_t(std::lround(double((texel & mask) >> std::countr_zero(mask)) * 255.0 / double(max)));
}

// 0xAARRGGBB as the platform defines it; a missing alpha reads as 1, missing colour
// (a format of alpha alone) as 0.
uint32_t rule_argb(const TexelFormatRow& row, uint32_t texel) {
  uint32_t r = row.r ? rule_channel(texel, row.r) : 0;
  uint32_t g = row.luminance ? r : row.g ? rule_channel(texel, row.g) : 0;
  uint32_t b = row.luminance ? r : row.b ? rule_channel(texel, row.b) : 0;
  uint32_t a = row.a ? rule_channel(texel, row.a) : 255;
  return a << 24 | r << 16 | g << 8 | b;
}

std::vector<uint32_t> stored_values(const TexelFormatRow& row) {
  std::vector<uint32_t> values;
  if (row.bits <= 16) {
    for (uint32_t v = 0; v < (1u << row.bits); ++v) values.push_back(v);
    return values;
  }
  const uint32_t all = row.bits == 32 ? 0xFFFFFFFFu : (1u << row.bits) - 1;
  for (uint32_t mask : {row.r, row.g, row.b, row.a}) {
    if (!mask) continue;
    const unsigned shift = std::countr_zero(mask);
    for (uint32_t background : {0u, all, 0x5A3C96E1u & all})
      for (uint32_t code = 0; code <= mask >> shift; ++code) values.push_back((background & ~mask) | code << shift);
  }
  return values;
}

// What the samplers read: the level's texels as stored or expanded, with the forced bits.
std::vector<uint32_t> device_decode(const TexelFormatRow& row, const std::vector<uint8_t>& bytes, unsigned rows) {
  auto storage = d3d9::TextureStorage::create(*d3d9::texel_format(row.format), kWidth, rows, 1, 1);
  d3d9::StoredLevel& level = storage->level(0, 0);
  EXPECT_EQ(level.pitch * rows, bytes.size());
  std::memcpy(level.bytes.data(), bytes.data(), bytes.size());
  storage->refresh(0, 0);
  const d3d9::SampledLevel& sampled = storage->sampled(0, 0);
  std::vector<uint32_t> texels;
  for (unsigned y = 0; y < rows; ++y)
    for (unsigned x = 0; x < kWidth; ++x) texels.push_back(sampled.texels[y * sampled.stride + x] | sampled.or_mask);
  return texels;
}

std::vector<uint32_t> loader_decode(const TexelFormatRow& row, const std::vector<uint8_t>& bytes, unsigned rows) {
  std::vector<uint8_t> bgra(size_t(kWidth) * rows * 4);
  d3dx::to_bgra8(row.format, bytes.data(), kWidth, rows, bgra.data());
  std::vector<uint32_t> texels(size_t(kWidth) * rows);
  std::memcpy(texels.data(), bgra.data(), bgra.size());  // B, G, R, A bytes: 0xAARRGGBB little-endian
  return texels;
}

// The mismatches of one decoding against the expected texels, with the first few shown.
std::string mismatches(const char* who, const std::vector<uint32_t>& stored, const std::vector<uint32_t>& expected,
                       const std::vector<uint32_t>& got) {
  std::string text;
  size_t count = 0;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (got[i] == expected[i]) continue;
    if (++count <= 3) {
      char line[96];
      std::snprintf(line, sizeof line, " stored 0x%08X: %s 0x%08X, rule 0x%08X;", stored[i], who, got[i], expected[i]);
      text += line;
    }
  }
  return count ? std::to_string(count) + " of " + std::to_string(stored.size()) + " differ:" + text : "";
}

TEST(TexelFormatTable, BothUsersDecodeEveryUncompressedTexelByTheRule) {
  for (const TexelFormatRow& row : d3d9::kTexelFormats) {
    if (d3d9::is_block_compressed(row)) continue;
    SCOPED_TRACE(row.name);
    std::vector<uint32_t> stored = stored_values(row);
    const unsigned rows = unsigned((stored.size() + kWidth - 1) / kWidth);
    stored.resize(size_t(rows) * kWidth, 0);
    const unsigned bytes_per_texel = row.bits / 8;
    std::vector<uint8_t> bytes(stored.size() * bytes_per_texel);
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < stored.size(); ++i) {
      for (unsigned b = 0; b < bytes_per_texel; ++b) bytes[i * bytes_per_texel + b] = uint8_t(stored[i] >> (8 * b));
      expected.push_back(rule_argb(row, stored[i]));
    }
    EXPECT_EQ(mismatches("device", stored, expected, device_decode(row, bytes, rows)), "");
    EXPECT_EQ(mismatches("loader", stored, expected, loader_decode(row, bytes, rows)), "");
  }
}

// Every 565 endpoint code, as color_0 and (complemented) as color_1 of a DXT1 block whose
// indices run 0, 1, 2, 3: the endpoints follow the rule, and the two users agree on all
// sixteen texels, interpolated and transparent ones included.
TEST(TexelFormatTable, DxtEndpointsFollowTheRuleInBothUsers) {
  const TexelFormatRow& endpoint = *d3d9::find_texel_format(D3DFMT_R5G6B5);
  const unsigned blocks_a_row = kWidth / 4, block_rows = 65536 / blocks_a_row, rows = block_rows * 4;
  std::vector<uint8_t> bytes(65536 * 8);
  for (uint32_t c = 0; c < 65536; ++c) {
    const uint32_t c1 = c ^ 0xFFFF;
    const uint8_t block[8] = {uint8_t(c), uint8_t(c >> 8), uint8_t(c1), uint8_t(c1 >> 8), 0xE4, 0xE4, 0xE4, 0xE4};
    std::memcpy(&bytes[c * 8], block, 8);
  }
  const TexelFormatRow& dxt1 = *d3d9::find_texel_format(D3DFMT_DXT1);
  auto storage = d3d9::TextureStorage::create(*d3d9::texel_format(D3DFMT_DXT1), kWidth, rows, 1, 1);
  std::memcpy(storage->level(0, 0).bytes.data(), bytes.data(), bytes.size());
  storage->refresh(0, 0);
  const uint32_t* device = storage->sampled(0, 0).texels;
  const std::vector<uint32_t> loader = loader_decode(dxt1, bytes, rows);
  size_t disagree = 0, off_rule = 0;
  for (uint32_t c = 0; c < 65536; ++c) {
    const unsigned x0 = (c % blocks_a_row) * 4, y0 = (c / blocks_a_row) * 4;
    for (unsigned t = 0; t < 16; ++t) {
      const size_t at = size_t(y0 + t / 4) * kWidth + x0 + t % 4;
      disagree += device[at] != loader[at];
    }
    off_rule += device[size_t(y0) * kWidth + x0] != rule_argb(endpoint, c);
    off_rule += device[size_t(y0) * kWidth + x0 + 1] != rule_argb(endpoint, c ^ 0xFFFF);
  }
  EXPECT_EQ(disagree, 0u);
  EXPECT_EQ(off_rule, 0u);
}

}  // namespace
