// Growable array of trivially copyable elements. Growing does not clear the
// new elements; a failed allocation is the fatal "Not enough memory".
#pragma once
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/faults.h"
#include "platform/types.h"

// Keeps count_ elements in one realloc'd block of capacity_ elements. Every increase in size,
// whether from resize upward or from push, goes through grow. Shrinking only lowers count_ and
// keeps the block. Copying is deleted, so only one object ever frees the block.
template <typename T>
class GrowArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  GrowArray() = default;
  explicit GrowArray(size_t n) { resize(n); }
  ~GrowArray() { std::free(data_); }
  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return count_; }
  size_t capacity() const { return capacity_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  // Makes room for n more elements.
  void grow(size_t n) {
    size_t need = count_ + n;
    // If need has wrapped below count_, then count_ + n overflowed.
    if (need < count_) fatalOutOfMemory();
    if (need > capacity_) {
      // Growth is a quarter more plus 32, so a capacity of 100 becomes 157. A larger request is
      // taken exactly.
      size_t suggested = capacity_ + capacity_ / 4 + 32;
      size_t cap = need > suggested ? need : suggested;
      // Refuses a byte count that cap * sizeof(T) could not hold.
      if (cap > SIZE_MAX / sizeof(T)) fatalOutOfMemory();
      T* p = static_cast<T*>(std::realloc(data_, cap * sizeof(T)));
      if (p == nullptr) fatalOutOfMemory();
      data_ = p;
      capacity_ = cap;
    }
    count_ = need;
  }
  void resize(size_t n) {
    if (n > count_)
      grow(n - count_);
    else
      count_ = n;
  }
  void push(const T& v) {
    grow(1);
    data_[count_ - 1] = v;
  }
  void reset() {
    std::free(data_);
    data_ = nullptr;
    count_ = capacity_ = 0;
  }

 private:
  T* data_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};
