// Text helpers every layer shares: UTF-8 decoding, Go-style quoting, the base64 encoder and
// the one integer reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace strings {

// The first character of a non-empty `s`. Malformed input (bad lead or continuation byte,
// overlong form, surrogate, beyond U+10FFFF, cut short) gives U+FFFD, width 1, not valid.
struct Rune {
  char32_t value;
  size_t width;
  bool valid;
};
Rune DecodeRune(std::string_view s);
// Whether all of `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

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

// Integers as Go's strconv reads them. `base` is 2 to 36, or 0 for a literal: decimal,
// 0x/0o/0b in either case, a bare leading 0 for octal, and underscores only between digits
// or right after a prefix. The value must fit `bits` (1 to 64) bits. ParseInt takes an
// optional sign, ParseUint none. Nothing may surround the number. The error's text is the
// reason alone, "invalid syntax" or "value out of range"; overflow is reported as soon as it
// happens, so "99999999999999999999x" is out of range.
std::expected<int64_t, errors::Error> ParseInt(std::string_view text, int base = 10, int bits = 64);
std::expected<uint64_t, errors::Error> ParseUint(std::string_view text, int base = 10,
                                                 int bits = 64);

}  // namespace strings
