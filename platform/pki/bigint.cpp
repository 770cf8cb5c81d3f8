/*
 * Each BigInt owns one OpenSSL BIGNUM, allocated in every constructor and freed in the destructor,
 * so the handle is never null and the methods use it unchecked. The static makers start from a
 * zero value and fill it in. Failed allocations go to errors::OutOfMemory instead of an error
 * result; RandomBelow returns errors for a bad bound or a failing random source.
 */
#include "platform/pki/bigint.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <vector>

#include "platform/pki/random.h"

namespace pki {
namespace {

BIGNUM* NewOrDie() { return errors::CheckAlloc(BN_new()); }

}  // namespace

BigInt::BigInt() : bn_(NewOrDie()) {}
BigInt::~BigInt() { BN_free(bn_); }
BigInt::BigInt(const BigInt& other) : bn_(NewOrDie()) {
  if (BN_copy(bn_, other.bn_) == nullptr) errors::OutOfMemory();
}
BigInt& BigInt::operator=(const BigInt& other) {
  if (this != &other && BN_copy(bn_, other.bn_) == nullptr) errors::OutOfMemory();
  return *this;
}
// A moved-from value is left as zero, never as a null handle.
BigInt::BigInt(BigInt&& other) noexcept : BigInt() { std::swap(bn_, other.bn_); }
// The old BIGNUM goes to `other` instead of being freed, so both objects keep a valid handle.
BigInt& BigInt::operator=(BigInt&& other) noexcept {
  std::swap(bn_, other.bn_);
  BN_zero(other.bn_);
  return *this;
}

BigInt BigInt::FromUint64(uint64_t value) {
  BigInt out;
  if (BN_set_word(out.bn_, value) != 1) errors::OutOfMemory();
  return out;
}

BigInt BigInt::FromBytes(std::string_view big_endian) {
  BigInt out;
  if (BN_bin2bn(reinterpret_cast<const unsigned char*>(big_endian.data()),
                static_cast<int>(big_endian.size()), out.bn_) == nullptr) {
    errors::OutOfMemory();
  }
  return out;
}

BigInt BigInt::FromTwosComplement(std::string_view octets) {
  // The top bit of the first octet is the sign. FF 7F is negative: inverted it is 00 80, plus one
  // is 129, so the result is -129.
  if (octets.empty() || !(static_cast<uint8_t>(octets[0]) & 0x80)) return FromBytes(octets);
  // Negative: magnitude = ~x + 1 over the same width.
  std::string inv(octets);
  for (char& c : inv) c = static_cast<char>(~static_cast<uint8_t>(c));
  BigInt out = FromBytes(inv);
  if (BN_add_word(out.bn_, 1) != 1) errors::OutOfMemory();
  BN_set_negative(out.bn_, 1);
  return out;
}

BigInt BigInt::PowerOfTwo(int bits) {
  BigInt out;
  if (BN_set_bit(out.bn_, bits) != 1) errors::OutOfMemory();
  return out;
}

bool BigInt::IsZero() const { return BN_is_zero(bn_); }
bool BigInt::IsNegative() const { return BN_is_negative(bn_); }
int BigInt::BitLength() const { return BN_num_bits(bn_); }

// The sign is dropped: 5 and -5 both give the single octet 05.
std::string BigInt::ToBytes() const {
  std::string out(static_cast<size_t>(BN_num_bytes(bn_)), '\0');
  BN_bn2bin(bn_, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

std::optional<std::string> BigInt::ToFixedBytes(size_t size) const {
  if (static_cast<size_t>(BN_num_bytes(bn_)) > size) return std::nullopt;
  std::string out(size, '\0');
  if (BN_bn2binpad(bn_, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(size)) < 0) {
    return std::nullopt;
  }
  return out;
}

std::string BigInt::ToDecimal() const {
  char* text = BN_bn2dec(bn_);
  if (text == nullptr) errors::OutOfMemory();
  std::string out(text);
  // BN_bn2dec allocates with OpenSSL's allocator, so the text is copied and then released with
  // OPENSSL_free, not free or delete.
  OPENSSL_free(text);
  return out;
}

bool operator==(const BigInt& a, const BigInt& b) { return BN_cmp(a.bn_, b.bn_) == 0; }

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
  // BN_cmp takes signs into account, so -2 orders below 1.
  const int c = BN_cmp(a.bn_, b.bn_);
  return c < 0   ? std::strong_ordering::less
         : c > 0 ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

std::expected<BigInt, errors::Error> RandomBelow(const BigInt& bound) {
  if (bound.IsNegative() || bound.IsZero()) {
    return std::unexpected(errors::New("crypto/rand: bound must be positive"));
  }
  BigInt max = bound;
  // Changes the local copy, so the caller's bound stays as it was.
  if (BN_sub_word(const_cast<BIGNUM*>(max.get()), 1) != 1) errors::OutOfMemory();
  if (max.IsZero()) return BigInt();
  const int bits = max.BitLength();
  const size_t octets = static_cast<size_t>((bits + 7) / 8);
  // For bound 1000 the largest value is 999: 10 bits, 2 octets, 2 bits kept in the first octet.
  // Draws then span 0 to 1023, and 1000 to 1023 are drawn again.
  const int top_bits = bits % 8 == 0 ? 8 : bits % 8;
  std::vector<uint8_t> buf(octets);
  while (true) {
    if (errors::Error err = ReadRandom(buf); err) return std::unexpected(err);
    buf[0] &= static_cast<uint8_t>((1u << top_bits) - 1);
    BigInt value =
        BigInt::FromBytes(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size()));
    // Reducing a large draw modulo the bound would favour small values. More than half of the
    // masked range lies below the bound, so few rounds are needed.
    if (value < bound) return value;
  }
}

}  // namespace pki
