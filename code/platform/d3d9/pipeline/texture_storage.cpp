/*
 * Sizes and lays out the memory behind a texture's faces and mip levels, and expands levels whose
 * format the samplers cannot read directly. Creation runs twice over the levels in the same
 * face-major order: first to add up sizes, then to hand out slices of the shared buffers. The
 * slices, sampled pointers and offsets all refer to those buffers, so neither buffer may be
 * resized afterwards.
 */
#include "platform/d3d9/pipeline/texture_storage.h"

#include <cassert>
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
    // Only the address is kept, so the format must outlive the storage.
    storage->format_ = &format;
    storage->faces_ = faces;
    storage->levels_ = levels;
    storage->levels_store_.resize(size_t(faces) * levels);
    storage->sampled_.resize(size_t(faces) * levels);
    storage->texel_offsets_.resize(size_t(faces) * levels);
    // Sizes first, then one allocation for all bytes and one for all expanded texels.
    size_t words = 0, texels = 0;
    for (unsigned f = 0; f < faces; ++f) {
      for (unsigned l = 0; l < levels; ++l) {
        StoredLevel& stored = storage->level(f, l);
        // The shorter side reaches 1 first and stays there: 8x2 is followed by 4x1, 2x1 and 1x1.
        stored.width = width >> l ? width >> l : 1;
        stored.height = height >> l ? height >> l : 1;
        stored.pitch = storage_pitch(format, stored.width);
        // Bytes round up to whole words, so 6 bytes take 2 words and the next level still starts
        // aligned. The second pass repeats this formula; if the two differed, slices would overrun
        // the buffer.
        words += (stored.pitch * storage_rows(format, stored.height) + 3) / 4;
        texels += size_t(stored.width) * stored.height;
      }
    }
    storage->words_.assign(words, 0);
    if (!format.samples_in_place) storage->expanded_.assign(texels, 0);
    // From here the totals serve as running positions of the next free word and texel.
    words = texels = 0;
    for (unsigned f = 0; f < faces; ++f) {
      for (unsigned l = 0; l < levels; ++l) {
        StoredLevel& stored = storage->level(f, l);
        const size_t n = (stored.pitch * storage_rows(format, stored.height) + 3) / 4;
        stored.bytes = std::span<uint32_t>(storage->words_.data() + words, n);
        words += n;
        SampledLevel& sampled = storage->sampled_[f * levels + l];
        sampled.width = int(stored.width);
        sampled.height = int(stored.height);
        if (format.samples_in_place) {
          sampled.texels = stored.bytes.data();
          sampled.stride = int(stored.pitch / 4);
          sampled.or_mask = format.or_mask;
        } else {
          const size_t count = size_t(stored.width) * stored.height;
          stored.expanded = std::span<uint32_t>(storage->expanded_.data() + texels, count);
          texels += count;
          sampled.texels = stored.expanded.data();
          sampled.stride = int(stored.width);
          // The bytes are still zero, so this makes an unwritten level sample as whatever its
          // format expands zero bytes to.
          storage->refresh(f, l);
        }
        assert(sampled.stride == sampled.width);
        // The first iteration has already set sampled_[0], so its own offset is 0. One format puts
        // all levels in the same buffer, which makes the subtraction valid.
        const ptrdiff_t offset = sampled.texels - storage->sampled_[0].texels;
        assert(offset >= 0 && offset <= INT32_MAX);
        storage->texel_offsets_[f * levels + l] = int32_t(offset);
      }
    }
    return storage;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// In-place formats sample the stored bytes themselves, so there is nothing to rebuild. For other
// formats, samplers keep seeing the old texels until this runs.
void TextureStorage::refresh(unsigned face, unsigned level_index) {
  StoredLevel& stored = level(face, level_index);
  if (format_->samples_in_place) return;
  expand_texels(*format_, reinterpret_cast<const uint8_t*>(stored.bytes.data()), stored.pitch, stored.width,
                stored.height, stored.expanded.data());
}

}  // namespace d3d9
