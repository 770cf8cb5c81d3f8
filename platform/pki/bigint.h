// Arbitrary-precision integers (OpenSSL BIGNUM underneath) as plain values: copies are deep.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

struct bignum_st;

namespace pki {

class BigInt {
 public:
  BigInt();  // zero
  ~BigInt();
  BigInt(const BigInt& other);
  BigInt& operator=(const BigInt& other);
  BigInt(BigInt&& other) noexcept;
  BigInt& operator=(BigInt&& other) noexcept;

  static BigInt FromUint64(uint64_t value);
  // Big-endian unsigned magnitude; leading zero octets are allowed, empty is zero.
  static BigInt FromBytes(std::string_view big_endian);
  // Two's-complement big-endian octets, as the content of a DER INTEGER; empty is zero.
  static BigInt FromTwosComplement(std::string_view octets);
  // 2^bits.
  static BigInt PowerOfTwo(int bits);

  bool IsZero() const;
  bool IsNegative() const;
  int BitLength() const;  // of the magnitude; 0 for zero
  // Big-endian magnitude without leading zeros; empty for zero.
  std::string ToBytes() const;
  // The magnitude in exactly `size` octets, zeros in front; an error when it does not fit.
  [[nodiscard]] std::expected<std::string, errors::Error> ToFixedBytes(size_t size) const;
  std::string ToDecimal() const;

  friend bool operator==(const BigInt& a, const BigInt& b);
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);

  const bignum_st* get() const { return bn_; }

 private:
  bignum_st* bn_;
};

// A uniform draw from [0, bound) using the process's random source (random.h); `bound`
// must be positive. It reads as many octets as bound - 1 has, masks the excess top bits and
// draws again while the value is not below the bound; for a power of 256 such as 2^128 the
// first draw always counts. A failure of the random source is returned unchanged.
[[nodiscard]] std::expected<BigInt, errors::Error> RandomBelow(const BigInt& bound);

}  // namespace pki
