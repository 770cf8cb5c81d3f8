/*
 * Checks the string helpers for integer parsing, quoting, UTF-8 and Base64 against tables of
 * inputs with their expected results. Parsers report failure through a returned value, so the
 * tables pin the exact error text as well as the numbers. The tests share no mutable state and can
 * run in any order. The last test needs no expected values: it runs the public parsers and the
 * general readers in strings::internal on the same texts and requires the same outcome.
 */
#include "platform/strings/strings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// The negative end reaches one further than the positive one: 9223372036854775808 is accepted with
// a minus sign and is out of range without it.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Base 0 lets the text choose its base: "0x", "0o" and "0b" in either case, or a bare leading 0
// for octal, so "010" is 8. An underscore may stand between digits or right after the prefix:
// "-0b_1_0" is binary 10, which is 2, and the sign makes it -2.
TEST(ParseInt, ReadsGoIntegerLiterals) {
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"0", 0},
      {"-0", 0},
      {"+5", 5},
      {"-1", -1},
      {"87600", 87600},
      {"0x10", 16},
      {"0XfF", 255},
      {"010", 8},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B1", 1},
      {"1_000", 1000},
      {"0x_1", 1},
      {"0_7", 7},
      {"-0b_1_0", -2},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"-0x8000000000000000", kMin},
      {"0o777777777777777777777", kMax},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto got = strings::ParseInt(text, 0);
    // ASSERT rather than EXPECT, because reading *got without a value is undefined. It leaves the
    // whole test, so the cases after a failing one do not run; the trace names the text that
    // failed.
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, want);
  }
}

TEST(ParseInt, SaysWhyATextIsNoNumber) {
  // An underscore fails at either end of the text, when doubled, or with no digit after it. "08"
  // fails because its leading 0 has already chosen octal, where 8 is no digit. Blanks are not
  // trimmed, and bytes outside ASCII are not digits.
  const std::vector<std::string> syntax = {"",     "+",    "-",    "abc", "++1",     "+-1", " 1",
                                           "1 ",   "1.5",  "1e3",  "0x",  "0b",      "0o",  "08",
                                           "0b2",  "0x1g", "1__0", "_1",  "1_",      "0_",  "0x_",
                                           "0x1_", "_",    "0b_",  "1_x", "\xd9\xa3"};
  for (const std::string& text : syntax) {
    SCOPED_TRACE(text);
    auto got = strings::ParseInt(text, 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), "invalid syntax");
  }
  // A well-formed number that does not fit has its own message, so a caller can tell it from a
  // malformed one. 18446744073709551616 is 2^64, too large even for an unsigned 64-bit
  // accumulator, while 9223372036854775808 is 2^63 and exceeds only the signed limit.
  const std::vector<std::string> range = {
      "9223372036854775808", "-9223372036854775809", "18446744073709551616", "0x8000000000000000",
      "1_0000000000000000000",
      // Overflow is seen before the bad characters that follow it.
      "99999999999999999999x", "1__00000000000000000000"};
  for (const std::string& text : range) {
    SCOPED_TRACE(text);
    auto got = strings::ParseInt(text, 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), "value out of range");
  }
}

TEST(Quote, EscapesLikeGo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"lumiagent-webhook.lumiagent.svc", R"("lumiagent-webhook.lumiagent.svc")"},
      {"a\"b\\c'd", R"("a\"b\\c'd")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", "\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      // Bytes that are not UTF-8: stray, cut short, overlong, surrogate, beyond U+10FFFF.
      {"a\xff", R"("a\xff")"},
      {"\xc3", R"("\xc3")"},
      {"\xe6\x97", R"("\xe6\x97")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Valid runes that are not printable.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(strings::Quote(text), want);
  }
}

TEST(Quote, QuotesOneRune) {
  // The delimiter decides which quote is escaped: here the single one is and the double one is
  // not, the reverse of Quote. A surrogate such as 0xD800, or a value above 0x10FFFF, is no valid
  // rune and comes out as U+FFFD, unescaped.
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {U'd', "'d'"},
      {U'\'', R"('\'')"},
      {U'"', R"('"')"},
      {U'\\', R"('\\')"},
      {U'\n', R"('\n')"},
      {0, R"('\x00')"},
      {0x7F, R"('\x7f')"},
      {0xE9, "'\xc3\xa9'"},
      {0xA0, R"('\u00a0')"},
      {0x1F600, "'\xf0\x9f\x98\x80'"},
      {0xD800, "'\xef\xbf\xbd'"},
      {0x110000, "'\xef\xbf\xbd'"},
  };
  for (const auto& [rune, want] : cases) {
    SCOPED_TRACE(want);
    EXPECT_EQ(strings::QuoteRune(rune), want);
  }
}

TEST(ParseInt, DecimalTakesASignAndNothingElse) {
  // Base 10: a sign and decimal digits only; no prefixes or underscores.
  const struct {
    std::string text;
    // Holds either the number or the expected error message.
    std::expected<int64_t, std::string> want;
  } cases[] = {
      {"42", 42},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::unexpected("value out of range")},
      {"0x10", std::unexpected("invalid syntax")},
      {"1_000", std::unexpected("invalid syntax")},
      {"+-3", std::unexpected("invalid syntax")},
      {"", std::unexpected("invalid syntax")},
      {" 1", std::unexpected("invalid syntax")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = strings::ParseInt(c.text);
    // Both sides must agree first, since the branches below read the value or the error of both,
    // and reading the absent one is undefined.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().Message(), c.want.error());
    }
  }
  // The third argument is the width in bits. Eight signed bits hold -128 to 127, so the same
  // digits pass with the minus sign and fail without it.
  EXPECT_EQ(strings::ParseInt("-128", 10, 8), -128);
  EXPECT_EQ(strings::ParseInt("128", 10, 8).error().Message(), "value out of range");
}

TEST(ParseUint, HoldsTheValueToItsBits) {
  // 4294967295 is 2^32 - 1, the last value that 32 bits hold; one more is out of range.
  EXPECT_EQ(strings::ParseUint("4294967295", 10, 32), 4294967295u);
  EXPECT_EQ(strings::ParseUint("4294967296", 10, 32).error().Message(), "value out of range");
  EXPECT_EQ(strings::ParseUint("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(strings::ParseUint("18446744073709551616").error().Message(), "value out of range");
  // The unsigned reader takes no sign, not even a plus, unlike ParseInt.
  EXPECT_EQ(strings::ParseUint("+1").error().Message(), "invalid syntax");
  EXPECT_EQ(strings::ParseUint("ff", 16), 255u);
  EXPECT_EQ(strings::ParseUint("z", 36), 35u);
  // Base 36 uses up the digits and letters, with z as 35. A base above it is reported as invalid
  // syntax, though the text itself is a plain digit.
  EXPECT_EQ(strings::ParseUint("1", 37).error().Message(), "invalid syntax");
}

TEST(Utf8, ValidatesReplacesAndDecodes) {
  const std::string r = "\xef\xbf\xbd";  // U+FFFD
  const std::string ascii(20, 'a');      // past the block the ASCII scan takes at once
  // Each malformed byte gets its own U+FFFD, not one per broken sequence. For twenty letters
  // followed by \xe2\x82 and "!", the prefix is 20, two replacements follow and the "!" is kept.
  const struct {
    std::string text;
    size_t prefix;  // the well-formed prefix
    std::string replaced;
  } cases[] = {
      {"", 0, ""},
      {"plain", 5, "plain"},
      {"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", 14,
       "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80"},
      {"\xf4\x8f\xbf\xbf", 4, "\xf4\x8f\xbf\xbf"},
      {"\xff", 0, r},
      {"\xc3", 0, r},                          // cut short
      {"\xc0\xaf", 0, r + r},                  // overlong
      {"\xe0\x80\xaf", 0, r + r + r},          // overlong
      {"\xed\xa0\x80", 0, r + r + r},          // surrogate
      {"\xf4\x90\x80\x80", 0, r + r + r + r},  // beyond U+10FFFF
      {"ok\x80", 2, "ok" + r},                 // stray continuation byte
      {ascii + "\xe2\x82!", 20, ascii + r + r + "!"},
      {"\xc3\xa9" + ascii + "\xff\xc3\xa9", 22, "\xc3\xa9" + ascii + r + "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strings::ValidUtf8Prefix(c.text), c.prefix) << strings::Quote(c.text);
    // A text is valid exactly when its well-formed prefix covers all of it, so the empty text is
    // valid with a prefix of 0.
    EXPECT_EQ(strings::IsValidUtf8(c.text), c.prefix == c.text.size()) << strings::Quote(c.text);
    std::string replaced = c.text;
    strings::ReplaceInvalidUtf8(replaced);
    EXPECT_EQ(replaced, c.replaced) << strings::Quote(c.text);
  }
  // Only the first rune is read, so the "!" does not count towards the width of 3.
  const strings::Rune euro = strings::DecodeRune("\xe2\x82\xac!");
  EXPECT_TRUE(euro.valid);
  EXPECT_EQ(euro.value, U'\u20ac');
  EXPECT_EQ(euro.width, 3u);
  // The valid flag tells this from a real U+FFFD in the text, which has the same value but is
  // three bytes wide. A width of 1 moves a decoding loop past one bad byte at a time.
  const strings::Rune bad = strings::DecodeRune("\xe2\x82");
  EXPECT_FALSE(bad.valid);
  EXPECT_EQ(bad.value, 0xFFFDu);
  EXPECT_EQ(bad.width, 1u);
}

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [data, want] : cases) {
    // Encoding must keep what the string already holds, while decoding below must replace it; the
    // "x" and "stale" show the difference.
    std::string out = "x";
    strings::AppendBase64(out, data);
    EXPECT_EQ(out, "x" + want) << want;
    std::string decoded = "stale";
    const strings::Base64Decoded result = strings::DecodeBase64(want, decoded);
    EXPECT_TRUE(result.ok) << want;
    EXPECT_EQ(result.read, want.size()) << want;
    EXPECT_EQ(decoded, data) << want;
  }
}

// What refuses a text, and how far the decoder read before it knew. OpenSSL's decoder holds it
// to every short body in the PEM reader's tests.
TEST(Base64, DecodeSkipsBlanksAndSaysWhereItStopped) {
  const struct Case {
    std::string_view text;
    bool ok;
    // Counts the characters consumed, including the one that refused the text: in "Zm9v*Yg==" the
    // "*" is the fifth, so 5. A text that merely ends too early gives its whole length, and blanks
    // count too, trailing ones included.
    size_t read;
    std::string_view octets;  // when ok
  } cases[] = {
      {" Zm9v\r\nYmE=\t\n", true, 13, "fooba"},
      {"Zm9vYg", false, 6, ""},     // a quantum cut short
      {"Zm9vY===", false, 6, ""},   // padding after one symbol
      {"Zg==Zg==", false, 5, ""},   // data after padding
      {"Zg===", false, 5, ""},      // padding past the quantum
      {"Zg=", false, 3, ""},        // padding cut short
      {"Zm9v*Yg==", false, 5, ""},  // a character outside the alphabet
      {"Zm-_", false, 3, ""},       // the URL alphabet is another one
  };
  for (const Case& c : cases) {
    std::string out;
    const strings::Base64Decoded result = strings::DecodeBase64(c.text, out);
    EXPECT_EQ(result.ok, c.ok) << c.text;
    EXPECT_EQ(result.read, c.read) << c.text;
    // After a refusal the contents of out are left unchecked, so callers should not rely on them.
    if (c.ok) {
      EXPECT_EQ(out, c.octets) << c.text;
    }
  }
}

// Plain decimal numbers take an inline path; it must give what the general reader gives.
TEST(ParseInt, DecimalPathAgreesWithTheGeneralReader) {
  // Besides signs and malformed texts, the list has the values on both sides of the 16-bit and
  // 32-bit unsigned limits and of the signed 64-bit ones, where a shortcut is likeliest to differ.
  for (const char* text : {"0",
                           "007",
                           "-0",
                           "+4",
                           "-2",
                           "9223372036854775807",
                           "-9223372036854775808",
                           "9223372036854775808",
                           "+-3",
                           "-+3",
                           "+",
                           "-",
                           "",
                           " 3",
                           "3 ",
                           "1_000",
                           "0x10",
                           "4294967295",
                           "4294967296",
                           "65535",
                           "65536",
                           "1e3"}) {
    SCOPED_TRACE(text);
    const auto fast = strings::ParseInt(text);
    const auto slow = strings::internal::ParseIntGeneral(text, 10, 64);
    // Only success or failure is compared here, not the error messages.
    ASSERT_EQ(fast.has_value(), slow.has_value());
    if (slow) {
      EXPECT_EQ(*fast, *slow);
    }
    // The same text can change outcome with the width: 65536 is refused at 16 bits and accepted at
    // 32 and 64.
    for (int bits : {16, 32, 64}) {
      const auto ufast = strings::ParseUint(text, 10, bits);
      const auto uslow = strings::internal::ParseUintGeneral(text, 10, bits);
      ASSERT_EQ(ufast.has_value(), uslow.has_value()) << bits;
      if (uslow) {
        EXPECT_EQ(*ufast, *uslow);
      }
    }
  }
}

}  // namespace
