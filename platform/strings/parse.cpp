/*
 * Reads integers the slow, complete way: the signed reader strips a sign, has the unsigned reader
 * parse the magnitude at 64 bits, then checks it against the signed range. The unsigned reader
 * settles the base, accumulates digits with overflow checks, and looks at the placing of
 * underscores only after the digits have passed. Failures come back as one of two shared errors.
 */
#include <limits>

#include "platform/strings/strings.h"

namespace strings {
namespace {

// Made once: a rejected number costs no allocation.
const errors::Error& SyntaxError() {
  static const errors::Error error = errors::New("invalid syntax");
  return error;
}
const errors::Error& RangeError() {
  static const errors::Error error = errors::New("value out of range");
  return error;
}

// Setting this one bit folds ASCII letters to lower case. Other characters may change too, but
// none of them lands in a to z.
char Lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

// Underscores may only separate digits, or follow a base prefix and precede a digit.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  bool hex = false;
  // The prefix counts as a digit, so "0x_1" passes, while "_1" fails because nothing precedes its
  // underscore.
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

}  // namespace

std::expected<uint64_t, errors::Error> internal::ParseUintGeneral(std::string_view text, int base,
                                                                  int bits) {
  if (text.empty() || bits < 1 || bits > 64 || base == 1 || base < 0 || base > 36) {
    return std::unexpected(SyntaxError());
  }
  std::string_view s = text;
  const bool literal = base == 0;
  if (literal) {
    base = 10;
    if (s[0] == '0') {
      // A bare "0x" is too short for a prefix and falls through to octal, where the x is no digit.
      // A lone "0" leaves no digits there and gives 0.
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2, s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8, s.remove_prefix(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16, s.remove_prefix(2);
      } else {
        base = 8, s.remove_prefix(1);
      }
    }
  }

  const auto ubase = static_cast<unsigned>(base);
  // The smallest n whose product with the base no longer fits 64 bits: 1844674407370955162 for
  // base 10, 2^60 for base 16.
  const uint64_t cutoff = std::numeric_limits<uint64_t>::max() / ubase + 1;
  const uint64_t max =
      bits == 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    unsigned digit;
    if (c == '_' && literal) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return std::unexpected(SyntaxError());
    }
    if (digit >= ubase) return std::unexpected(SyntaxError());
    if (n >= cutoff) return std::unexpected(RangeError());
    n *= ubase;
    const uint64_t next = n + digit;
    // The product fits, but adding the digit can still wrap: 18446744073709551610 + 6 becomes 0,
    // which is below n.
    if (next < n || next > max) return std::unexpected(RangeError());
    n = next;
  }
  // This needs the whole text, since the prefix has been cut from s.
  if (underscores && !UnderscoresOk(text)) return std::unexpected(SyntaxError());
  return n;
}

std::expected<int64_t, errors::Error> internal::ParseIntGeneral(std::string_view text, int base,
                                                                int bits) {
  if (bits < 1 || bits > 64) return std::unexpected(SyntaxError());
  bool negative = false;
  std::string_view magnitude_text = text;
  if (!magnitude_text.empty() && (magnitude_text[0] == '+' || magnitude_text[0] == '-')) {
    negative = magnitude_text[0] == '-';
    magnitude_text.remove_prefix(1);
  }
  auto magnitude = internal::ParseUintGeneral(magnitude_text, base, 64);
  if (!magnitude) return std::unexpected(magnitude.error());
  const uint64_t n = *magnitude;
  // For 8 bits this is 128: -128 is accepted, 128 is not.
  const uint64_t limit = uint64_t{1} << (bits - 1);  // magnitude of the most negative value
  if (negative ? n > limit : n >= limit) return std::unexpected(RangeError());
  // Two's-complement negation also maps 2^63 onto the most negative value.
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

}  // namespace strings
