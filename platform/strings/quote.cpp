/*
 * Turns text into quoted, escaped form and finds or repairs malformed UTF-8. Quote walks its input
 * with DecodeRune, escaping decoded runes through AppendEscaped and writing stray bytes as hex;
 * QuoteRune sends a single rune the same way. ValidUtf8Prefix and DecodeRune both rest on
 * Utf8SequenceLength, so quoting and repairing agree on what is malformed.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/bytes/bytes.h"
#include "platform/strings/strings.h"

namespace strings {
namespace {

struct Range {
  char32_t lo, hi;
};

// Must be sorted by lo and free of overlaps, since IsPrintable searches it by halves; both ends of
// a range count as inside.
constexpr Range kPrintable[] = {
#include "platform/strings/printable_table.inc"
};

constexpr char32_t kRuneError = 0xFFFD;

bool IsPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // Finds the first range starting above r, so only the one before it can hold r; at the table's
  // begin, r lies below every range.
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                             [](char32_t v, const Range& range) { return v < range.lo; });
  return it != std::begin(kPrintable) && r <= std::prev(it)->hi;
}

bool ValidRune(char32_t r) { return r < 0xD800 || (r > 0xDFFF && r <= 0x10FFFF); }

void AppendUtf8(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Highest digit first: 4 digits of 0x20AC take shifts 12, 8, 4 and 0. Bits above the requested
// digits are dropped.
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += bytes::kHexDigits[(v >> shift) & 0xF];
}

void AppendEscaped(std::string& out, char32_t r, char quote) {
  // Comes before the printable test, which would let the quote and the backslash through bare.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (IsPrintable(r)) {
    AppendUtf8(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (!ValidRune(r)) {
    out += "\\u";
    AppendHex(out, kRuneError, 4);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

}  // namespace

Rune DecodeRune(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = Utf8SequenceLength(p, s.size());
  if (n == 0) return {kRuneError, 1, false};
  if (n == 1) return {p[0], 1, true};
  // The mask keeps the lead byte's payload: for E2 82 AC, n is 3 and the mask 0x0F, leaving 2; the
  // next two bytes add six bits each, giving 0x20AC.
  char32_t r = p[0] & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) r = (r << 6) | (p[i] & 0x3F);
  return {r, n, true};
}

size_t ValidUtf8Prefix(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = bytes::FindFirst<bytes::Set<bytes::kHigh>>(text);  // ASCII is always well-formed
  while (i < n) {
    const size_t len = Utf8SequenceLength(s + i, n - i);
    if (len == 0) break;
    i += len;
  }
  return i;
}

void ReplaceInvalidUtf8(std::string& text) {
  std::string_view in = text;
  size_t i = ValidUtf8Prefix(in);
  if (i == in.size()) return;
  std::string fixed;
  // Room for one replacement, which turns one byte into three. The result is built apart because
  // `in` still views `text`.
  fixed.reserve(in.size() + 2);
  // Each well-formed run as it is, then the byte that stops it as U+FFFD.
  for (;;) {
    fixed.append(in.substr(0, i));
    if (i == in.size()) break;
    fixed += "\xEF\xBF\xBD";
    // Drops just the offending byte, so a cut-short E2 82 at the end becomes two replacements.
    in.remove_prefix(i + 1);
    i = ValidUtf8Prefix(in);
  }
  text = std::move(fixed);
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    // Tested by flag, not value: a well-formed U+FFFD in the text decodes to the same value as a
    // malformed byte.
    if (r.valid) {
      AppendEscaped(out, r.value, '"');
    } else {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
    }
    text.remove_prefix(r.width);
  }
  out += '"';
  return out;
}

std::string QuoteRune(char32_t rune) {
  std::string out = "'";
  AppendEscaped(out, ValidRune(rune) ? rune : kRuneError, '\'');
  out += '\'';
  return out;
}

}  // namespace strings
