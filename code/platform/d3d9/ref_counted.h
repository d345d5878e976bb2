// The object model's reference counting, once for every interface the device hands out:
// an object starts with one reference, AddRef and Release return the new count, and the
// last Release deletes it.
#pragma once

#include <atomic>

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

template <class Interface>
class RefCounted : public Interface {
 public:
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  ~RefCounted() override = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Holds one reference to a platform object for as long as it lives.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  ComRef(const ComRef& other) : ComRef(other.object_) {}
  ComRef& operator=(const ComRef& other) {
    reset(other.object_);
    return *this;
  }
  ~ComRef() { reset(nullptr); }
  void reset(T* object) {
    if (object) object->AddRef();
    if (object_) object_->Release();
    object_ = object;
  }
  T* get() const { return object_; }
  // The pointer with a reference of its own, as Get* calls return it.
  T* share() const {
    if (object_) object_->AddRef();
    return object_;
  }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace d3d9
