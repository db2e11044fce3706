// Buffers with guard bytes on both sides, for harnesses that hand a plug-in a caller-owned
// line or palette: a write outside aborts, a read of a guard is caught by AddressSanitizer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// clang tells through __has_feature, GCC (the replay build) through __SANITIZE_ADDRESS__.
#if defined(__SANITIZE_ADDRESS__)
#define KESTEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTEL_ASAN 1
#endif
#endif
#ifdef KESTEL_ASAN
#include <sanitizer/asan_interface.h>
#define KESTEL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KESTEL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#endif
#ifndef KESTEL_POISON
#define KESTEL_POISON(p, n) ((void)(p), (void)(n))
#define KESTEL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kestel::fuzz {

class Guarded {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kPattern = 0xCD;

  explicit Guarded(size_t size) : size_(size), bytes_(size + 2 * kGuard, kPattern) {
    KESTEL_POISON(bytes_.data(), kGuard);
    KESTEL_POISON(bytes_.data() + kGuard + size_, kGuard);
  }
  ~Guarded() { KESTEL_UNPOISON(bytes_.data(), bytes_.size()); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  uint8_t* data() { return bytes_.data() + kGuard; }
  size_t size() const { return size_; }
  // What one row through this buffer costs against the line budget: empty rows are not free.
  size_t cost() const { return size_ + kGuard; }

  // Aborts when a byte of either guard changed.
  void check() {
    KESTEL_UNPOISON(bytes_.data(), bytes_.size());
    static const std::vector<uint8_t> intact(kGuard, kPattern);
    if (std::memcmp(bytes_.data(), intact.data(), kGuard) != 0 ||
        std::memcmp(bytes_.data() + kGuard + size_, intact.data(), kGuard) != 0) {
      std::abort();
    }
    KESTEL_POISON(bytes_.data(), kGuard);
    KESTEL_POISON(bytes_.data() + kGuard + size_, kGuard);
  }

 private:
  size_t size_;
  std::vector<uint8_t> bytes_;
};

// Upper bound on the line bytes one input may ask for: the page sizes come from the input, and
// rows past the end of the image add nothing but time. Enough for every pixel of the input
// (at most 3 output bytes each) with room for rows cut at the end.
constexpr size_t line_budget(size_t input_size) { return 65536 + 4 * input_size; }

}  // namespace kestel::fuzz
