// The texels of one 2-D or cube texture: every face's mip chain as the program locks it,
// plus, for formats the samplers cannot read in place, an expanded 0xAARRGGBB copy made
// when a level is unlocked. Draws recorded for a later flush share the storage, so a
// texture released before Present still samples correctly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  size_t pitch = 0;              // bytes between storage rows
  std::vector<uint32_t> bytes;   // the locked bytes, kept in 32-bit words for aligned reads
  std::vector<uint32_t> expanded;
  bool locked = false;
};

class TextureStorage {
 public:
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
  SampledLevel sampled(unsigned face, unsigned level) const;

 private:
  const TexelFormat* format_ = nullptr;
  unsigned faces_ = 1;
  unsigned levels_ = 1;
  std::vector<StoredLevel> levels_store_;
};

}  // namespace d3d9
