#pragma once
// Working storage for one call: inline for the small matrices this library uses, on the
// heap beyond that. Freed on every path; a failed allocation throws std::bad_alloc.

#include <cstddef>
#include <memory>

namespace Zelkon {
namespace detail {

template <typename T, std::size_t Inline = 256>
class Scratch {
 public:
  explicit Scratch(std::size_t n) : data_(inline_) {
    if (n > Inline) {
      heap_.reset(new T[n]);
      data_ = heap_.get();
    }
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  T* data() { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

 private:
  T inline_[Inline];
  std::unique_ptr<T[]> heap_;
  T* data_;
};

}  // namespace detail
}  // namespace Zelkon
