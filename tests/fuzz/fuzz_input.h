#pragma once
// Reads typed values from a fuzzer's byte string, front to back. Once the bytes run out every
// read returns zero, so a target can ask for what it needs without checking the length.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace Zelkon::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t remaining() const { return size_ - pos_; }

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | byte();
    return v;
  }

  bool flag() { return byte() & 1; }

  // An integer in [lo, hi].
  int in_range(int lo, int hi) {
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = (v << 8) | byte();
    return static_cast<int>(lo + static_cast<int64_t>(v % span));
  }

  // A double in [lo, hi], spread evenly.
  double uniform(double lo, double hi) {
    const double unit = static_cast<double>(u64() >> 11) * 0x1.0p-53;
    return lo + (hi - lo) * unit;
  }

  // A double with a sign and a magnitude spread over decades: 10^[lo_exp, hi_exp].
  double scaled(int lo_exp, int hi_exp) {
    const uint8_t sign = byte();
    const double e = uniform(lo_exp, hi_exp);
    const double v = std::pow(10.0, e);
    return (sign & 1) ? -v : v;
  }

  // Any double, with the values that break numeric code drawn often: NaN, +-infinity, huge
  // and tiny magnitudes, denormals, signed zeros; otherwise a moderate value or raw bits.
  double any_double() {
    static const double kSpecial[] = {
        0.0,
        -0.0,
        1.0,
        -1.0,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        1e300,
        -1e300,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        1e-310,
        std::numeric_limits<double>::epsilon(),
        1e-8,
        1e8,
    };
    const uint8_t kind = byte();
    const int nspecial = static_cast<int>(sizeof(kSpecial) / sizeof(kSpecial[0]));
    if (kind < nspecial) return kSpecial[kind];
    if (kind < 160) return uniform(-10.0, 10.0);
    if (kind < 224) return scaled(-20, 20);
    double v;
    const uint64_t bits = u64();
    std::memcpy(&v, &bits, sizeof(v));
    return v;
  }

  // The rest of the bytes as a string.
  std::string rest() {
    std::string s(reinterpret_cast<const char*>(data_ + pos_), size_ - pos_);
    pos_ = size_;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace Zelkon::fuzz
