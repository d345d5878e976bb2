// What a Program owns behind its tree: an arena for the nodes (trivially destructible,
// freed all at once), the interned types, struct definitions, interned strings and the
// expanded source text the tree's names view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/cg/front_end/ast.h"

namespace cg {

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* allocate(std::size_t size, std::size_t align);

  template <typename T>
  T* make() {
    static_assert(std::is_trivially_destructible_v<T>, "the arena never runs destructors");
    return new (allocate(sizeof(T), alignof(T))) T();
  }
  template <typename T>
  T** make_array(std::size_t count) {
    if (count == 0) return nullptr;
    void* p = allocate(sizeof(T*) * count, alignof(T*));
    return static_cast<T**>(p);
  }

 private:
  static constexpr std::size_t kBlockSize = 32 * 1024;
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* cursor_ = nullptr;
  std::size_t left_ = 0;
};

class TypeTable {
 public:
  TypeTable();
  TypeTable(const TypeTable&) = delete;
  TypeTable& operator=(const TypeTable&) = delete;

  const Type* void_type() const { return &void_; }
  const Type* error_type() const { return &error_; }
  const Type* scalar(Scalar s) const { return &numeric_[index(s, 0, 0)]; }
  const Type* vector(Scalar s, int n) const { return &numeric_[index(s, 1, n)]; }  // n 1..4
  const Type* matrix(Scalar s, int rows, int cols) const {                     // 1..4 each
    return &numeric_[index(s, rows + 1, cols)];
  }
  // A scalar, vector or matrix of `s` shaped like `shape` (which must be numeric).
  const Type* with_scalar(const Type* shape, Scalar s) const;
  const Type* sampler(SamplerKind k) const { return &samplers_[static_cast<int>(k)]; }
  const Type* array(const Type* element, std::uint32_t size);
  const Type* structure(const StructType* s);
  StructType* new_struct();

 private:
  static int index(Scalar s, int shape, int n) {
    // shape 0: scalar; 1: vector n; 2..5: matrix with rows shape-1 and n columns.
    return static_cast<int>(s) * 21 + (shape == 0 ? 0 : shape == 1 ? n : 4 + (shape - 2) * 4 + n);
  }
  Type void_;
  Type error_;
  Type numeric_[5 * 21];
  Type samplers_[6];
  std::deque<Type> composite_;  // arrays and structs; deque keeps addresses stable
  std::map<std::pair<const void*, std::uint32_t>, const Type*> composite_index_;
  std::vector<std::unique_ptr<StructType>> structs_;
};

struct ProgramStorage {
  Arena arena;
  TypeTable types;
  std::string text;                // the expanded source; tokens and names view it
  std::deque<std::string> strings;  // interned names made by the compiler

  std::string_view intern(std::string s) {
    strings.push_back(std::move(s));
    return strings.back();
  }
};

}  // namespace cg
