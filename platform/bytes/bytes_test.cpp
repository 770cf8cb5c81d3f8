/*
 * Compares the byte scans with a plain loop over Set::Contains, for several sets and many lengths,
 * start offsets and hit positions. Portable, Sse2 and Active offer the same two static functions,
 * so CheckPath can run the same checks over either implementation and over the public entry
 * points. Background and Members split the 256 byte values by set: texts are filled from the
 * first, and hits are planted from the second. The other tests run the short copy, compare and hex
 * helpers over lengths on both sides of their size limits.
 */
#include "platform/bytes/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using JsonStringEnd = bytes::Set<bytes::kControl | bytes::kHigh, '"', '\\'>;
using HtmlCare = bytes::Set<bytes::kControl | bytes::kHigh, '"', '\\', '<', '>', '&'>;
using UrlControl = bytes::Set<bytes::kControl | bytes::kDelete>;
using HighOnly = bytes::Set<bytes::kHigh>;
using Literals = bytes::Set<0, '/', '%', '?', '\x00', '\xFF'>;

// The scans of one path, so that both paths run in this binary whatever the build.
struct Portable {
  template <typename S>
  static size_t FindFirst(const char* p, size_t n, size_t from) {
    return bytes::internal::portable::FindFirst<S>(p, n, from);
  }
  template <typename S>
  static unsigned Mask(const char* p) {
    return bytes::internal::portable::Block(p).Mask<S>();
  }
};
#if defined(__SSE2__)
// Exists only where the compiler targets SSE2; the test that uses it sits behind the same
// condition.
struct Sse2 {
  template <typename S>
  static size_t FindFirst(const char* p, size_t n, size_t from) {
    return bytes::internal::sse2::FindFirst<S>(p, n, from);
  }
  template <typename S>
  static unsigned Mask(const char* p) {
    return bytes::internal::sse2::Block(p).Mask<S>();
  }
};
#endif
// What callers get.
struct Active {
  template <typename S>
  static size_t FindFirst(const char* p, size_t n, size_t from) {
    // Goes through the public functions, so the forwarding of pointer, length and offset is
    // checked along with the scan that the build selected.
    return bytes::FindFirst<S>(std::string_view(p, n), from);
  }
  template <typename S>
  static unsigned Mask(const char* p) {
    return bytes::Block(p).Mask<S>();
  }
};

// The yardstick for FindFirst. A start at or beyond n skips the loop and gives n, the same answer
// as for no hit.
template <typename S>
size_t ReferenceFind(const char* p, size_t n, size_t from) {
  for (size_t i = from; i < n; ++i) {
    if (S::Contains(static_cast<unsigned char>(p[i]))) return i;
  }
  return n;
}

// Every byte outside the set, in an order that puts the near misses (0x1F and 0x20, 0x7E and
// 0x80, a literal's neighbours) side by side with each other and with the hit.
template <typename S>
std::vector<char> Background() {
  std::vector<char> out;
  // An int counter, since an unsigned char would wrap from 255 to 0 and never end the loop.
  for (int c = 0; c < 256; ++c) {
    if (!S::Contains(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(c));
  }
  return out;
}

// The complement of Background. Callers index it modulo its size, so a set under test needs at
// least one member.
template <typename S>
std::vector<char> Members() {
  std::vector<char> out;
  for (int c = 0; c < 256; ++c) {
    if (S::Contains(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(c));
  }
  return out;
}

// Each text lives in an allocation of its own exact size, so that a read past either end
// shows under AddressSanitizer.
template <typename Path, typename S>
void CheckFindFirst() {
  const std::vector<char> background = Background<S>();
  const std::vector<char> members = Members<S>();
  // Lengths from 0 to 72 cover texts shorter than one 8- or 16-byte step as well as several full
  // steps followed by tails of different lengths.
  for (size_t n = 0; n <= 72; ++n) {
    auto text = std::make_unique<char[]>(n + 1);
    for (size_t shift = 0; shift < 3; ++shift) {
      for (size_t i = 0; i < n; ++i) text[i] = background[(i * 7 + shift * 31) % background.size()];
      // No hit at all.
      for (size_t from = 0; from <= n + 1; ++from) {
        // `from` also runs one past the end: a start beyond the text must still give n.
        ASSERT_EQ(Path::template FindFirst<S>(text.get(), n, from), n)
            << "n=" << n << " from=" << from;
      }
      // One hit, or two, at every place, with every member byte in turn.
      for (size_t hit = 0; hit < n; ++hit) {
        const char saved = text[hit];
        text[hit] = members[(hit + shift) % members.size()];
        for (size_t from = 0; from <= n; ++from) {
          ASSERT_EQ(Path::template FindFirst<S>(text.get(), n, from),
                    ReferenceFind<S>(text.get(), n, from))
              << "n=" << n << " hit=" << hit << " from=" << from;
        }
        // Two hits five bytes apart often share one word, so the scan must report the lower one
        // and must ignore hits before `from`. With hits at 2 and 7, starts 0 to 2 give 2 and
        // starts 3 to 7 give 7.
        if (hit + 5 < n) {
          const char saved2 = text[hit + 5];
          text[hit + 5] = members[(hit + shift + 1) % members.size()];
          for (size_t from = 0; from <= n; ++from) {
            ASSERT_EQ(Path::template FindFirst<S>(text.get(), n, from),
                      ReferenceFind<S>(text.get(), n, from));
          }
          text[hit + 5] = saved2;
        }
        // Puts the background byte back, so that the next position starts from a text without
        // hits.
        text[hit] = saved;
      }
    }
  }
}

template <typename Path, typename S>
void CheckMask() {
  const std::vector<char> background = Background<S>();
  char block[16];
  for (size_t shift = 0; shift < background.size(); shift += 5) {
    for (size_t i = 0; i < 16; ++i) block[i] = background[(i * 3 + shift) % background.size()];
    ASSERT_EQ(Path::template Mask<S>(block), 0u);
    for (int c = 0; c < 256; ++c) {
      for (size_t at = 0; at < 16; ++at) {
        const char saved = block[at];
        block[at] = static_cast<char>(c);
        // The rest of the block is background, so one bit at most may be set: a quote at index 5
        // gives 1 << 5, or 32, for the JSON set.
        unsigned want = S::Contains(static_cast<unsigned char>(c)) ? 1u << at : 0u;
        ASSERT_EQ(Path::template Mask<S>(block), want) << "byte " << c << " at " << at;
        block[at] = saved;
      }
    }
  }
  // Every byte of a block in the set at once.
  const std::vector<char> members = Members<S>();
  for (size_t i = 0; i < 16; ++i) block[i] = members[i % members.size()];
  // Sixteen bytes give sixteen bits, and nothing may be set above them.
  ASSERT_EQ(Path::template Mask<S>(block), 0xFFFFu);
}

template <typename Path>
void CheckPath() {
  // A failed ASSERT leaves only the check it is in, so the remaining sets still run.
  CheckFindFirst<Path, JsonStringEnd>();
  CheckFindFirst<Path, HtmlCare>();
  CheckFindFirst<Path, UrlControl>();
  CheckFindFirst<Path, HighOnly>();
  CheckFindFirst<Path, Literals>();
  CheckMask<Path, JsonStringEnd>();
  CheckMask<Path, HtmlCare>();
  CheckMask<Path, UrlControl>();
  CheckMask<Path, HighOnly>();
  CheckMask<Path, Literals>();
}

TEST(BytesTest, PortablePathMatchesByteLoop) { CheckPath<Portable>(); }
#if defined(__SSE2__)
TEST(BytesTest, Sse2PathMatchesByteLoop) { CheckPath<Sse2>(); }
#endif
TEST(BytesTest, ActivePathMatchesByteLoop) { CheckPath<Active>(); }

// A short run is looked at in one step on either path; every byte of it counts, and no
// byte around it. Each run sits in an allocation of its own size.
TEST(BytesTest, ShortHasSeesEveryByteOfTheRunAndNoOther) {
  // 16 is the longest run that ShortHas accepts.
  for (size_t n = 0; n <= 16; ++n) {
    for (size_t at = 0; at <= n; ++at) {  // at == n: no marked byte
      for (int c = 0; c < 256; ++c) {
        auto run = std::make_unique<char[]>(n == 0 ? 1 : n);
        // The letter a is not in JsonStringEnd, so the marked byte is the only possible hit.
        std::memset(run.get(), 'a', n);
        if (at < n) run[at] = static_cast<char>(c);
        const bool want = at < n && JsonStringEnd::Contains(static_cast<unsigned char>(c));
        ASSERT_EQ(bytes::internal::portable::AnyShort<JsonStringEnd>(run.get(), n), want)
            << n << " " << at << " " << c;
#if defined(__SSE2__)
        ASSERT_EQ(bytes::internal::sse2::AnyShort<JsonStringEnd>(run.get(), n), want)
            << n << " " << at << " " << c;
#endif
        ASSERT_EQ(bytes::ShortHas<JsonStringEnd>(run.get(), n), want);
        if (at == n) break;  // the byte value does not matter without a marked byte
      }
    }
  }
}

TEST(BytesTest, CopyShortCopiesExactlyTheRun) {
  std::string source(80, '\0');
  // The pattern repeats only after 50 bytes and never contains the filler '.', so a byte that is
  // shifted, missing or left over shows up.
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('A' + i % 50);
  // Runs past 32 bytes, up to which CopyShort works without a call, so both ways of copying are
  // covered.
  for (size_t n = 0; n <= 70; ++n) {
    for (size_t offset = 0; offset < 5; ++offset) {
      std::string dst(n + 10, '.');
      bytes::CopyShort(dst.data() + offset, source.data() + offset, n);
      // Comparing the whole buffer, filler included, also catches a write before or after the run.
      std::string want(n + 10, '.');
      want.replace(offset, n, source, offset, n);
      ASSERT_EQ(dst, want) << "n=" << n << " offset=" << offset;
    }
  }
}

TEST(BytesTest, AssignTextReplacesContents) {
  std::string out = "some longer text that was there before";
  // The contents first shrink to nothing and then grow. The last text has 43 bytes against the 38
  // at the start, so the string may have to enlarge its storage.
  for (std::string_view text : {"", "a", "short", "a text of more than thirty-two bytes in all"}) {
    bytes::AssignText(out, text);
    EXPECT_EQ(out, text);
  }
}

TEST(BytesTest, EqualShortFindsADifferenceAtEveryPlace) {
  std::string a(48, 'x');
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>('a' + i % 26);
  for (size_t n = 0; n <= a.size(); ++n) {
    std::string b = a;
    ASSERT_TRUE(bytes::EqualShort(a.data(), b.data(), n)) << n;
    for (size_t at = 0; at < n; ++at) {
      // Flips the lowest bit of one byte, the smallest difference there is; the byte is restored
      // before the next position is tried.
      b[at] ^= 0x01;
      ASSERT_FALSE(bytes::EqualShort(a.data(), b.data(), n)) << n << " at " << at;
      b[at] = a[at];
    }
  }
}

TEST(BytesTest, EqualComparesAgainstALiteral) {
  struct Case {
    std::string_view text;
    bool http, https, name;
  };
  // The misses differ in length, in letter case, or in just the first or last byte of the long
  // name, where a compare built from words could leave a gap.
  const Case cases[] = {
      {"http", true, false, false},
      {"https", false, true, false},
      {"HTTP", false, false, false},
      {"htt", false, false, false},
      {"httpss", false, false, false},
      {"communicationHostForClient", false, false, true},
      {"communicationHostForClienT", false, false, false},
      {"xommunicationHostForClient", false, false, false},
      {"communicationHostForClien", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes::Equal(c.text, "http"), c.http) << c.text;
    EXPECT_EQ(bytes::Equal(c.text, "https"), c.https) << c.text;
    EXPECT_EQ(bytes::Equal(c.text, "communicationHostForClient"), c.name) << c.text;
  }
  EXPECT_TRUE(bytes::Equal("", ""));
  EXPECT_FALSE(bytes::Equal("a", ""));
  EXPECT_TRUE(bytes::Equal("a", "a"));
  EXPECT_TRUE(bytes::Equal("ab", "ab"));
  EXPECT_FALSE(bytes::Equal("ab", "ba"));
}

TEST(BytesTest, HexDigitsReadBackInEitherCase) {
  for (int v = 0; v < 16; ++v) {
    const char lower = bytes::kHexDigits[v];
    EXPECT_EQ(bytes::HexValue(lower), v);
    // Only the letters have an upper case; the digits 0 to 9 are simply read a second time.
    const char upper = lower >= 'a' ? static_cast<char>(lower - 'a' + 'A') : lower;
    EXPECT_EQ(bytes::HexValue(upper), v);
  }
  // These are the neighbours of the three digit ranges, such as / and : around 0 to 9, plus the
  // two extreme byte values. The length is given because the text contains a zero byte.
  for (char c : std::string_view("gG/:@`\0\xff", 8)) EXPECT_EQ(bytes::HexValue(c), -1) << c;
}

}  // namespace
