// The inline definitions behind bytes.h: its two scan paths and the short copies and compares.
// Installed with bytes.h, which includes it, since the writers' inline code calls them. Callers
// include bytes.h and use namespace bytes; the test reaches both paths here.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bytes::internal {

inline constexpr unsigned kControlClass = 1;
inline constexpr unsigned kDeleteClass = 2;
inline constexpr unsigned kHighClass = 4;

inline void CopyShort(char* dst, const char* src, size_t n) {
  if (n >= 8) {
    if (n > 16) {
      if (n > 32) {
        std::memcpy(dst, src, n);
        return;
      }
      char a[16], b[16];
      std::memcpy(a, src, 16);
      std::memcpy(b, src + n - 16, 16);
      std::memcpy(dst, a, 16);
      std::memcpy(dst + n - 16, b, 16);
      return;
    }
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else {
    for (size_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// Word compares are for equality only, which byte order does not change.
template <typename W>
inline bool SameWord(const char* a, const char* b) {
  W x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

inline bool EqualShort(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    if (n > 32) return std::memcmp(a, b, n) == 0;
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (!SameWord<uint64_t>(a + i, b + i)) return false;
    }
    return SameWord<uint64_t>(a + n - 8, b + n - 8);
  }
  if (n >= 4) return SameWord<uint32_t>(a, b) && SameWord<uint32_t>(a + n - 4, b + n - 4);
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

template <size_t N>
inline bool EqualFixed(const char* a, const char* b) {
  if constexpr (N >= 8) {
    for (size_t i = 0; i + 8 <= N; i += 8) {
      if (!SameWord<uint64_t>(a + i, b + i)) return false;
    }
    return N % 8 == 0 || SameWord<uint64_t>(a + N - 8, b + N - 8);
  } else if constexpr (N >= 4) {
    return SameWord<uint32_t>(a, b) && SameWord<uint32_t>(a + N - 4, b + N - 4);
  } else if constexpr (N >= 2) {
    return SameWord<uint16_t>(a, b) && SameWord<uint16_t>(a + N - 2, b + N - 2);
  } else if constexpr (N == 1) {
    return a[0] == b[0];
  } else {
    return true;
  }
}

// Eight bytes at a time. Words are read in little-endian order whatever the target's, so
// the lowest mark is the first byte. Every mark is exact (no borrow or carry crosses a
// byte), so marks may be shifted and gathered.
namespace portable {

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;

inline uint64_t Load64(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

// 0x80 in each byte of `w` equal to c.
inline uint64_t EqualMarks(uint64_t w, unsigned char c) {
  uint64_t v = w ^ (kOnes * c);
  return ~(((v & ~kHighs) + ~kHighs) | v) & kHighs;
}

template <typename S>
inline uint64_t Marks(uint64_t w) {
  uint64_t m = 0;
  if constexpr ((S::kClasses & kHighClass) != 0) m |= w & kHighs;
  // A byte is below 0x20 when its high bit is clear and its low seven bits plus 0x60 stay
  // below 0x80.
  if constexpr ((S::kClasses & kControlClass) != 0) {
    m |= ~(((w & ~kHighs) + kOnes * 0x60) | w) & kHighs;
  }
  if constexpr ((S::kClasses & kDeleteClass) != 0) m |= EqualMarks(w, 0x7F);
  S::ForEachLiteral([&](char c) { m |= EqualMarks(w, static_cast<unsigned char>(c)); });
  return m;
}

// The marks of one word as eight bits, byte i to bit i: each mark moved down to bit 0 of its
// byte, then one multiplication sends byte i's bit to bit 56 + i, with no two products
// meeting.
inline unsigned Gather(uint64_t marks) {
  return static_cast<unsigned>(((marks >> 7) * 0x0102040810204080ull) >> 56);
}

template <typename S>
inline size_t FindFirst(const char* p, size_t n, size_t i) {
  if (i >= n) return n;
  for (; n - i >= 8; i += 8) {
    if (uint64_t m = Marks<S>(Load64(p + i))) {
      return i + static_cast<size_t>(std::countr_zero(m)) / 8;
    }
  }
  if (i == n) return n;
  if (n >= 8) {
    // The last word ends with the text; its bytes before `i` were looked at already.
    const size_t seen = 8 - (n - i);
    uint64_t m = Marks<S>(Load64(p + n - 8)) >> (seen * 8);
    return m ? i + static_cast<size_t>(std::countr_zero(m)) / 8 : n;
  }
  for (; i < n; ++i) {
    if (S::Contains(static_cast<unsigned char>(p[i]))) return i;
  }
  return n;
}

inline uint64_t Load32Pair(const char* p, size_t n) {
  uint32_t a, b;
  std::memcpy(&a, p, 4);
  std::memcpy(&b, p + n - 4, 4);
  if constexpr (std::endian::native == std::endian::big) {
    a = std::byteswap(a);
    b = std::byteswap(b);
  }
  return a | uint64_t{b} << 32;
}

// Up to three bytes as the low bytes of a word: the first, the middle and the last byte,
// which between them are every byte of the run.
inline uint64_t TinyWord(const char* p, size_t n) {
  return uint64_t{static_cast<unsigned char>(p[0])} |
         uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
         uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
}

// Whether any of the n bytes at p (at most 16) is in S: the run as two overlapping words.
template <typename S>
inline bool AnyShort(const char* p, size_t n) {
  if (n >= 8) return (Marks<S>(Load64(p)) | Marks<S>(Load64(p + n - 8))) != 0;
  if (n >= 4) return Marks<S>(Load32Pair(p, n)) != 0;
  if (n == 0) return false;
  return (Marks<S>(TinyWord(p, n)) & 0x808080) != 0;
}

class Block {
 public:
  explicit Block(const char* p) : low_(Load64(p)), high_(Load64(p + 8)) {}
  template <typename S>
  unsigned Mask() const {
    return Gather(Marks<S>(low_)) | Gather(Marks<S>(high_)) << 8;
  }

 private:
  uint64_t low_, high_;
};

}  // namespace portable

#if defined(__SSE2__)
namespace sse2 {

// 0xFF, or at least the high bit, in each byte of `v` that is in S.
template <typename S>
inline __m128i Hits(__m128i v) {
  constexpr unsigned classes = S::kClasses;
  __m128i h = _mm_setzero_si128();
  if constexpr ((classes & kControlClass) && (classes & kHighClass)) {
    // Signed, every byte from 0x80 on is below 0x20 too.
    h = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  } else if constexpr ((classes & kControlClass) != 0) {
    h = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  } else if constexpr ((classes & kHighClass) != 0) {
    h = v;  // only the high bits reach the mask
  }
  if constexpr ((classes & kDeleteClass) != 0) {
    h = _mm_or_si128(h, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
  }
  S::ForEachLiteral([&](char c) { h = _mm_or_si128(h, _mm_cmpeq_epi8(v, _mm_set1_epi8(c))); });
  return h;
}

template <typename S>
inline unsigned Mask16(const char* p) {
  return static_cast<unsigned>(
      _mm_movemask_epi8(Hits<S>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))));
}

template <typename S>
inline size_t FindFirst(const char* p, size_t n, size_t i) {
  if (i >= n) return n;
  for (; n - i >= 16; i += 16) {
    if (unsigned m = Mask16<S>(p + i)) return i + static_cast<size_t>(std::countr_zero(m));
  }
  if (i == n) return n;
  unsigned m;
  if (n >= 16) {
    // The last block ends with the text; its bytes before `i` were looked at already.
    m = Mask16<S>(p + n - 16) >> (16 - (n - i));
  } else {
    // A text shorter than a block is looked at in a padded copy.
    alignas(16) char padded[16] = {};
    CopyShort(padded, p, n);
    m = (Mask16<S>(padded) & ((1u << n) - 1)) >> i;
  }
  return m ? i + static_cast<size_t>(std::countr_zero(m)) : n;
}

// Whether any of the n bytes at p (at most 16) is in S, in one compare: the head and tail
// words of the run side by side in a register, without a store.
template <typename S>
inline bool AnyShort(const char* p, size_t n) {
  if (n >= 8) {
    const __m128i v =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8)));
    return _mm_movemask_epi8(Hits<S>(v)) != 0;
  }
  if (n >= 4) {
    const auto w = static_cast<long long>(portable::Load32Pair(p, n));
    return (_mm_movemask_epi8(Hits<S>(_mm_cvtsi64_si128(w))) & 0xFF) != 0;
  }
  if (n == 0) return false;
  const auto w = static_cast<long long>(portable::TinyWord(p, n));
  return (_mm_movemask_epi8(Hits<S>(_mm_cvtsi64_si128(w))) & 0x7) != 0;
}

class Block {
 public:
  explicit Block(const char* p) : v_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))) {}
  template <typename S>
  unsigned Mask() const {
    return static_cast<unsigned>(_mm_movemask_epi8(Hits<S>(v_)));
  }

 private:
  __m128i v_;
};

}  // namespace sse2
#endif

#if defined(__SSE2__) && !defined(CERT_BYTES_PORTABLE)
namespace active = sse2;
#else
namespace active = portable;
#endif

}  // namespace bytes::internal
