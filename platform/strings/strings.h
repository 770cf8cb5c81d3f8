// Text helpers every layer shares: UTF-8 decoding, Go-style quoting, base64 and the one
// integer reader.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/errors/errors.h"

namespace strings {

// Length of the well-formed UTF-8 sequence starting at s[0] (n > 0 bytes available), or 0
// when none starts there: overlong forms, surrogates, values above U+10FFFF and cut-short
// sequences are not well-formed. Every reader and writer of UTF-8 here shares this rule.
inline size_t Utf8SequenceLength(const unsigned char* s, size_t n) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
  auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && s[1] > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && s[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The first character of a non-empty `s`. Malformed input (bad lead or continuation byte,
// overlong form, surrogate, beyond U+10FFFF, cut short) gives U+FFFD, width 1, not valid.
struct Rune {
  char32_t value;
  size_t width;
  bool valid;
};
Rune DecodeRune(std::string_view s);
// Length of the longest prefix of `text` that is well-formed UTF-8.
size_t ValidUtf8Prefix(std::string_view text);
// Whether all of `text` is well-formed UTF-8.
inline bool IsValidUtf8(std::string_view text) { return ValidUtf8Prefix(text) == text.size(); }
// Every byte of `text` that starts no well-formed sequence becomes U+FFFD, one per byte, as
// JSON decoders read such text.
void ReplaceInvalidUtf8(std::string& text);

// A text in double quotes with Go-style backslash escapes: \" \\ \a \b \f \n \r \t \v,
// \xNN for control bytes and bytes that are not valid UTF-8, \uXXXX and \UXXXXXXXX for
// other runes that are not printable. Printable Unicode stays as it is.
std::string Quote(std::string_view text);
// One rune in single quotes with the same escapes (\' instead of \"). A value that is no
// Unicode scalar value prints as U+FFFD.
std::string QuoteRune(char32_t rune);

// Base64 with the standard alphabet and "=" padding (RFC 4648), appended to `out` in one
// run without line breaks.
inline constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
void AppendBase64(std::string& out, std::string_view data);
// The same into a buffer of at least Base64Length(data.size()) bytes; returns the end.
constexpr size_t Base64Length(size_t n) { return (n + 2) / 3 * 4; }
char* EncodeBase64(char* out, std::string_view data);

// Decodes base64 of that alphabet and padding into `out`, which it replaces. Blanks, tabs and
// line breaks anywhere are skipped (a PEM body is broken into lines); any other character
// outside the alphabet, data after padding, and a last quantum that is cut short or padded
// too early refuse the text. Spare bits of the last symbol are not checked.
struct Base64Decoded {
  bool ok;
  // The characters looked at before the verdict: all of `in`, or up to and including the
  // one that refused it.
  size_t read;
};
[[nodiscard]] Base64Decoded DecodeBase64(std::string_view in, std::string& out);

namespace internal {
[[nodiscard]] std::expected<int64_t, errors::Error> ParseIntGeneral(std::string_view text, int base,
                                                                    int bits);
[[nodiscard]] std::expected<uint64_t, errors::Error> ParseUintGeneral(std::string_view text,
                                                                      int base, int bits);
}  // namespace internal

// Integers as Go's strconv reads them. `base` is 2 to 36, or 0 for a literal: decimal,
// 0x/0o/0b in either case, a bare leading 0 for octal, and underscores only between digits
// or right after a prefix. The value must fit `bits` (1 to 64) bits. ParseInt takes an
// optional sign, ParseUint none. Nothing may surround the number. The error's text is the
// reason alone, "invalid syntax" or "value out of range"; overflow is reported as soon as it
// happens, so "99999999999999999999x" is out of range.
//
// Plain decimal numbers, nearly every number read in a hot path, take the standard library's
// reader inline; everything else, errors included, the general one, which gives the same
// results for them.
[[nodiscard]] inline std::expected<int64_t, errors::Error> ParseInt(std::string_view text,
                                                                    int base = 10, int bits = 64) {
  if (base == 10 && bits == 64 && !text.empty()) {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a "-" but no "+"; "+-3" must stay no number.
    if (*first == '+' && text.size() > 1 && first[1] >= '0' && first[1] <= '9') ++first;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last) return value;
  }
  return internal::ParseIntGeneral(text, base, bits);
}

[[nodiscard]] inline std::expected<uint64_t, errors::Error> ParseUint(std::string_view text,
                                                                      int base = 10,
                                                                      int bits = 64) {
  if (base == 10 && bits >= 1 && bits <= 64 && !text.empty()) {
    const char* last = text.data() + text.size();
    uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), last, value);
    if (ec == std::errc() && end == last && (bits == 64 || value >> bits == 0)) return value;
  }
  return internal::ParseUintGeneral(text, base, bits);
}

}  // namespace strings
