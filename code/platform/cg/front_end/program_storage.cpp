// The arena and the type table behind a Program.
#include "platform/cg/front_end/program_storage.h"

#include <cassert>

namespace cg {

void* Arena::allocate(std::size_t size, std::size_t align) {
  // Alignments are powers of two, so the padding is a mask, not a division.
  std::size_t pad = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(cursor_)) & (align - 1);
  if (left_ < size + pad) {
    std::size_t block = size + align > kBlockSize ? size + align : kBlockSize;
    // Not make_unique: that would zero the block, and every node is written on creation.
    blocks_.push_back(std::unique_ptr<std::byte[]>(new std::byte[block]));
    cursor_ = blocks_.back().get();
    left_ = block;
    pad = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(cursor_)) & (align - 1);
  }
  cursor_ += pad;
  void* p = cursor_;
  cursor_ += size;
  left_ -= size + pad;
  return p;
}

TypeTable::TypeTable() {
  void_.kind = TypeKind::kVoid;
  error_.kind = TypeKind::kError;
  for (int s = 0; s < 5; ++s) {
    Scalar scalar = static_cast<Scalar>(s);
    Type& t = numeric_[index(scalar, 0, 0)];
    t.kind = TypeKind::kScalar;
    t.scalar = scalar;
    for (int n = 1; n <= 4; ++n) {
      Type& v = numeric_[index(scalar, 1, n)];
      v.kind = TypeKind::kVector;
      v.scalar = scalar;
      v.cols = static_cast<std::uint8_t>(n);
      for (int r = 1; r <= 4; ++r) {
        Type& m = numeric_[index(scalar, r + 1, n)];
        m.kind = TypeKind::kMatrix;
        m.scalar = scalar;
        m.rows = static_cast<std::uint8_t>(r);
        m.cols = static_cast<std::uint8_t>(n);
      }
    }
  }
  for (int k = 0; k < 6; ++k) {
    samplers_[k].kind = TypeKind::kSampler;
    samplers_[k].sampler = static_cast<SamplerKind>(k);
  }
}

const Type* TypeTable::with_scalar(const Type* shape, Scalar s) const {
  switch (shape->kind) {
    case TypeKind::kScalar: return scalar(s);
    case TypeKind::kVector: return vector(s, shape->cols);
    case TypeKind::kMatrix: return matrix(s, shape->rows, shape->cols);
    default: return shape;
  }
}

// Keyed by (element, size + 1) for arrays and (struct, 0) for structs, so the two kinds
// of key never meet (an unsized array has size 0).
const Type* TypeTable::array(const Type* element, std::uint32_t size) {
  auto key = std::make_pair(static_cast<const void*>(element), size + 1);
  auto it = composite_index_.find(key);
  if (it != composite_index_.end()) return it->second;
  Type t;
  t.kind = TypeKind::kArray;
  t.element = element;
  t.array_size = size;
  composite_.push_back(t);
  composite_index_.emplace(key, &composite_.back());
  return &composite_.back();
}

const Type* TypeTable::structure(const StructType* s) {
  auto key = std::make_pair(static_cast<const void*>(s), 0u);
  auto it = composite_index_.find(key);
  if (it != composite_index_.end()) return it->second;
  Type t;
  t.kind = TypeKind::kStruct;
  t.structure = s;
  composite_.push_back(t);
  composite_index_.emplace(key, &composite_.back());
  return &composite_.back();
}

StructType* TypeTable::new_struct() {
  structs_.push_back(std::make_unique<StructType>());
  return structs_.back().get();
}

}  // namespace cg
