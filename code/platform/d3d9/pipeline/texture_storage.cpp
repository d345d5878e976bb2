#include "platform/d3d9/pipeline/texture_storage.h"

#include <new>

#include "platform/d3d9/texture_layout.h"

namespace d3d9 {

std::shared_ptr<TextureStorage> TextureStorage::create(const TexelFormat& format, unsigned width,
                                                       unsigned height, unsigned levels,
                                                       unsigned faces) {
  if (width == 0 || height == 0 || width > kMaxTextureSize || height > kMaxTextureSize) return nullptr;
  unsigned chain = full_chain_levels(width, height);
  if (levels == 0) levels = chain;
  if (levels > chain) return nullptr;
  try {
    auto storage = std::make_shared<TextureStorage>();
    storage->format_ = &format;
    storage->faces_ = faces;
    storage->levels_ = levels;
    storage->levels_store_.resize(size_t(faces) * levels);
    for (unsigned f = 0; f < faces; ++f) {
      for (unsigned l = 0; l < levels; ++l) {
        StoredLevel& stored = storage->level(f, l);
        stored.width = width >> l ? width >> l : 1;
        stored.height = height >> l ? height >> l : 1;
        stored.pitch = storage_pitch(format, stored.width);
        size_t bytes = stored.pitch * storage_rows(format, stored.height);
        stored.bytes.assign((bytes + 3) / 4, 0);
        storage->refresh(f, l);
      }
    }
    return storage;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void TextureStorage::refresh(unsigned face, unsigned level_index) {
  StoredLevel& stored = level(face, level_index);
  if (format_->samples_in_place) return;
  stored.expanded.resize(size_t(stored.width) * stored.height);
  expand_texels(*format_, reinterpret_cast<const uint8_t*>(stored.bytes.data()), stored.pitch, stored.width,
                stored.height, stored.expanded.data());
}

SampledLevel TextureStorage::sampled(unsigned face, unsigned level_index) const {
  const StoredLevel& stored = level(face, level_index);
  SampledLevel out;
  out.width = int(stored.width);
  out.height = int(stored.height);
  if (format_->samples_in_place) {
    out.texels = stored.bytes.data();
    out.stride = int(stored.pitch / 4);
    out.or_mask = format_->or_mask;
  } else {
    out.texels = stored.expanded.data();
    out.stride = int(stored.width);
  }
  return out;
}

}  // namespace d3d9
