// The texels of one 2-D or cube texture: every face's mip chain as the program locks it,
// plus, for formats the samplers cannot read in place, an expanded 0xAARRGGBB copy made
// when a level is unlocked. Draws recorded for a later flush share the storage, so a
// texture released before Present still samples correctly. All sampled levels of one
// texture lie in one allocation, face-major, so an eight-lane gather reaches any face
// and level from one base with 32-bit texel offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/d3d9/pipeline/texel_formats.h"

namespace d3d9 {

// Largest texture side the device accepts; caps report it.
constexpr unsigned kMaxTextureSize = 8192;

// What a sampler reads of one level.
struct SampledLevel {
  const uint32_t* texels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;  // texels between rows
  uint32_t or_mask = 0;
};

struct StoredLevel {
  unsigned width = 0;
  unsigned height = 0;
  size_t pitch = 0;               // bytes between storage rows
  std::span<uint32_t> bytes;      // the locked bytes, kept in 32-bit words for aligned reads
  std::span<uint32_t> expanded;   // empty for formats sampled in place
  bool locked = false;
};

class TextureStorage {
 public:
  TextureStorage() = default;
  // Levels view the storage's own buffers.
  TextureStorage(const TextureStorage&) = delete;
  TextureStorage& operator=(const TextureStorage&) = delete;

  // levels 0 means the full chain to 1x1. Null when a size or level count is out of
  // range, or memory is short.
  static std::shared_ptr<TextureStorage> create(const TexelFormat& format, unsigned width,
                                                unsigned height, unsigned levels, unsigned faces);

  const TexelFormat& format() const { return *format_; }
  unsigned faces() const { return faces_; }
  unsigned levels() const { return levels_; }
  StoredLevel& level(unsigned face, unsigned level) { return levels_store_[face * levels_ + level]; }
  const StoredLevel& level(unsigned face, unsigned level) const {
    return levels_store_[face * levels_ + level];
  }
  // Rebuilds the sampled copy of a level after its bytes changed.
  void refresh(unsigned face, unsigned level);
  const SampledLevel& sampled(unsigned face, unsigned level) const { return sampled_[face * levels_ + level]; }
  // For each face and level (face-major, as sampled()), the texels from sampled(0, 0).texels
  // to the level's first: below 2^31, since a texture holds at most 6 * 4/3 *
  // kMaxTextureSize^2 texels. Every face has the same level sizes, level l of a side n is
  // max(n >> l, 1), and sampled rows are tight (stride = width).
  const int32_t* texel_offsets() const { return texel_offsets_.data(); }

 private:
  const TexelFormat* format_ = nullptr;
  unsigned faces_ = 1;
  unsigned levels_ = 1;
  std::vector<StoredLevel> levels_store_;
  std::vector<SampledLevel> sampled_;
  std::vector<int32_t> texel_offsets_;
  std::vector<uint32_t> words_;     // every level's bytes
  std::vector<uint32_t> expanded_;  // every level's expanded texels, where the format needs them
};

}  // namespace d3d9
