// A password as zekpack holds it: in a heap buffer of its own, of a fixed
// size, wiped when it is released. std::string keeps short texts inline
// (a move or a temporary leaves a copy on the stack) and grows by
// reallocation (the old buffer is freed unwiped); this never does either.
#pragma once
#include <cstddef>
#include <cstring>

#include "platform/secret.h"

namespace zekw {

class SecretString {
 public:
  static constexpr size_t Capacity = 4096;  // bytes, the terminating zero included

  SecretString() = default;
  SecretString(const SecretString& other) { *this = other; }
  SecretString& operator=(const SecretString& other) {
    if (this != &other) assign(other.c_str(), other.size());
    return *this;
  }
  SecretString(SecretString&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      clear();
      data_ = other.data_;
      size_ = other.size_;
      other.data_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  ~SecretString() { clear(); }

  // False, and the text unchanged, when it would not fit.
  bool assign(const char* text, size_t size) {
    if (size >= Capacity) return false;
    if (size == 0) {
      clear();
      return true;
    }
    reserve();
    std::memmove(data_, text, size);
    std::memset(data_ + size, 0, Capacity - size);
    size_ = size;
    return true;
  }
  bool append(char c) {
    if (size_ + 1 >= Capacity) return false;
    reserve();
    data_[size_++] = c;
    return true;
  }
  void removeLast() {
    if (size_ > 0) data_[--size_] = 0;
  }
  void clear() {
    if (data_ != nullptr) {
      wipeSecret(data_, Capacity);
      delete[] data_;
      data_ = nullptr;
    }
    size_ = 0;
  }

  const char* c_str() const { return data_ != nullptr ? data_ : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char back() const { return size_ > 0 ? data_[size_ - 1] : '\0'; }
  bool operator==(const SecretString& other) const {
    return size_ == other.size_ && std::memcmp(c_str(), other.c_str(), size_) == 0;
  }

 private:
  void reserve() {
    if (data_ == nullptr) data_ = new char[Capacity]();
  }

  char* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace zekw
