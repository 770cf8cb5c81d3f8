// A small DER writer and a bounds-checked DER reader. The writer nests length-prefixed
// scopes that close themselves, so no length is ever counted by hand; the reader never
// reads past its span and accepts only DER (minimal definite lengths, low tag numbers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace pki::der {

// Identifier octets: class and constructed bits with a tag number below 31.
inline constexpr uint8_t kBoolean = 0x01;
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kObjectIdentifier = 0x06;
inline constexpr uint8_t kUtf8String = 0x0c;
inline constexpr uint8_t kNumericString = 0x12;
inline constexpr uint8_t kPrintableString = 0x13;
inline constexpr uint8_t kT61String = 0x14;
inline constexpr uint8_t kIa5String = 0x16;
inline constexpr uint8_t kUtcTime = 0x17;
inline constexpr uint8_t kGeneralizedTime = 0x18;
inline constexpr uint8_t kUniversalString = 0x1c;
inline constexpr uint8_t kBmpString = 0x1e;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;
inline constexpr uint8_t kConstructed = 0x20;
inline constexpr uint8_t kContextSpecific = 0x80;

// [n] IMPLICIT primitive, or constructed ([n] EXPLICIT is always constructed).
constexpr uint8_t ContextTag(int n, bool constructed) {
  return static_cast<uint8_t>(kContextSpecific | (constructed ? kConstructed : 0) | n);
}

// Dotted text ("1.2.840.10045.3.1.7") to the content octets of an OBJECT IDENTIFIER, and
// back. Both fail with "asn1: malformed object identifier" for malformed input (fewer than
// two arcs, a first arc above 2, a second arc above 39 under arcs 0 and 1, non-minimal or
// overlong subidentifiers).
[[nodiscard]] std::expected<std::string, errors::Error> EncodeOid(std::string_view dotted);
[[nodiscard]] std::expected<std::string, errors::Error> DecodeOid(std::string_view content);

// Appends DER to an owned buffer. Adding an element opens a scope: the callback fills its
// contents, and the length is written when the callback returns. The first error (such as
// a malformed OID) stays: later additions do nothing and Finish returns it.
class Builder {
 public:
  Builder() = default;

  // tag, length, then whatever `fill` adds through the builder it is given (this one).
  template <typename F>
  Builder& Add(uint8_t tag, F&& fill) {
    if (error_) return *this;
    const size_t start = OpenScope(tag);
    fill(*this);
    CloseScope(start);
    return *this;
  }

  // A complete element with the given content octets.
  Builder& AddElement(uint8_t tag, std::string_view content);
  // Octets that already are DER (a copied Name, an extension value), unchanged.
  Builder& AddRaw(std::string_view der);
  // INTEGER of a non-negative value given as big-endian magnitude octets (leading zeros
  // allowed): minimal, with a 00 octet in front when the top bit is set; empty means 0.
  Builder& AddUnsignedInteger(std::string_view big_endian);
  Builder& AddSmallInteger(int64_t value);
  Builder& AddBoolean(bool value);
  Builder& AddOid(std::string_view dotted);
  // BIT STRING with 0 unused bits.
  Builder& AddBitString(std::string_view octets);
  // BIT STRING for a named bit list: bit n of `bits` is bit n of the list; trailing zero
  // bits are dropped, as DER demands.
  Builder& AddNamedBits(uint32_t bits);

  // What was built, or the first error.
  [[nodiscard]] std::expected<std::string, errors::Error> Finish() const;
  const std::string& bytes() const { return out_; }

 private:
  size_t OpenScope(uint8_t tag);
  void CloseScope(size_t start);

  std::string out_;
  errors::Error error_;
};

// A view of DER octets that is consumed from the front. Every method returns false, and
// leaves the reader unchanged, when the next element is missing, truncated, has another
// tag or is not DER.
class Reader {
 public:
  Reader() = default;
  explicit Reader(std::string_view data) : data_(data) {}

  bool Empty() const { return data_.empty(); }
  size_t Remaining() const { return data_.size(); }
  std::string_view Rest() const { return data_; }

  // The tag of the next element without consuming it; false when empty.
  bool PeekTag(uint8_t* tag) const;
  bool NextTagIs(uint8_t tag) const;

  // Reads one element of the given tag and yields its contents.
  bool ReadElement(uint8_t tag, Reader* contents);
  // The same, yielding the whole element (tag and length included) as well.
  bool ReadElement(uint8_t tag, Reader* contents, std::string_view* whole);
  // Reads one element of any tag.
  bool ReadAny(uint8_t* tag, Reader* contents, std::string_view* whole = nullptr);
  // When the next element has the tag, reads it and sets *present; otherwise leaves the
  // reader and sets *present = false. Fails only on a malformed element of that tag.
  bool ReadOptional(uint8_t tag, Reader* contents, bool* present);
  bool Skip(uint8_t tag);

  // Typed readers. ReadUnsignedInteger refuses negative and non-minimal INTEGERs and yields
  // the magnitude without the sign octet; ReadSignedInteger yields the two's-complement
  // content octets after the minimal-encoding check.
  bool ReadSignedInteger(std::string_view* content);
  bool ReadUnsignedInteger(std::string_view* magnitude);
  bool ReadSmallInteger(int64_t* value);
  // DER BOOLEAN: 00 or FF only.
  bool ReadBoolean(bool* value);
  // Dotted text of an OBJECT IDENTIFIER.
  bool ReadOid(std::string* dotted);
  // The content octets of an OBJECT IDENTIFIER, not decoded.
  bool ReadOidContent(std::string_view* content);
  // BIT STRING with 0 unused bits: the value octets.
  bool ReadBitStringOctets(std::string_view* octets);
  // BIT STRING for a named bit list, as AddNamedBits writes it (at most 32 bits; unused
  // bits must be zero).
  bool ReadNamedBits(uint32_t* bits);

 private:
  // Reads one element of the tag and hands its content octets to `accept`, which fills the
  // caller's result when it takes them; the reader moves past the element only then.
  template <typename Accept>
  bool ReadContent(uint8_t tag, Accept&& accept);

  std::string_view data_;
};

}  // namespace pki::der
