// Byte scans and short copies for the hot paths of the readers and writers. SSE2 where the
// target has it, eight bytes at a time otherwise; building with CERT_BYTES_PORTABLE forces the
// second path on any target, so that it stays built and tested.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/bytes/inline.h"

namespace bytes {

// Classes of bytes that a Set can hold besides its literal bytes.
inline constexpr unsigned kControl = internal::kControlClass;  // every byte below 0x20
inline constexpr unsigned kDelete = internal::kDeleteClass;    // 0x7F
inline constexpr unsigned kHigh = internal::kHighClass;        // every byte from 0x80 on

// A set of bytes fixed when compiled: some classes and some literal bytes.
// Set<kControl | kHigh, '"', '\\'> holds what a JSON string cannot carry as it is.
template <unsigned Classes, char... Literals>
struct Set {
  static constexpr unsigned kClasses = Classes;
  static constexpr bool Contains(unsigned char c) {
    return ((Classes & kControl) && c < 0x20) || ((Classes & kDelete) && c == 0x7F) ||
           ((Classes & kHigh) && c >= 0x80) || ((static_cast<unsigned char>(Literals) == c) || ...);
  }
  template <typename F>
  static constexpr void ForEachLiteral([[maybe_unused]] F f) {
    (f(Literals), ...);
  }
};

// The position of the first byte of `text` at or after `from` that is in S, or text.size().
// Reads no byte outside `text`.
template <typename S>
inline size_t FindFirst(std::string_view text, size_t from = 0) {
  return internal::active::FindFirst<S>(text.data(), text.size(), from);
}

// Whether any of the n bytes at `p` is in S, for runs of at most 16 bytes: one look at the
// run's overlapping head and tail words, no loop. Short keys and texts are most of a log line.
template <typename S>
inline bool ShortHas(const char* p, size_t n) {
  return internal::active::AnyShort<S>(p, n);
}

// Sixteen bytes looked at once, for callers that need the positions of several sets in one
// block: bit i of Mask<S>() is set when byte i is in S.
class Block {
 public:
  explicit Block(const char* p) : block_(p) {}
  template <typename S>
  unsigned Mask() const {
    return block_.template Mask<S>();
  }

 private:
  internal::active::Block block_;
};

// Copies n bytes, up to 32 of them without a call: two overlapping moves cover any length
// between their size and twice it. The ranges must not overlap.
inline void CopyShort(char* dst, const char* src, size_t n) { internal::CopyShort(dst, src, n); }

// Replaces the contents of `out` with `text`, which must not lie inside `out`. Readers fill
// many small strings, and std::string::assign costs several times the copy for them.
inline void AssignText(std::string& out, std::string_view text) {
  // The length is taken from `text`, not from the callback's argument: GCC 12's library
  // passes the grown capacity there when the string had to grow.
  out.resize_and_overwrite(text.size(), [&](char* p, size_t) {
    CopyShort(p, text.data(), text.size());
    return text.size();
  });
}

// Whether the n bytes at `a` and `b` are equal, up to 16 of them without a call.
inline bool EqualShort(const char* a, const char* b, size_t n) {
  return internal::EqualShort(a, b, n);
}

// Whether `text` is `literal` (a string literal, its terminating zero not compared). The
// literal's length is known when compiled, so this is a length check and a word compare or two.
template <size_t N>
inline bool Equal(std::string_view text, const char (&literal)[N]) {
  return text.size() == N - 1 && internal::EqualFixed<N - 1>(text.data(), literal);
}

// Hexadecimal digits in lower case, by value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a hexadecimal digit of either case, or -1.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace bytes
