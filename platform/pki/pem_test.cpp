/*
 * Holds the PEM writer and reader to fixed texts, to each other, to a plain reference reader and
 * to OpenSSL. Writer checks pin exact line lengths, then round trips feed the writer's output to
 * the reader. A table of small texts and an exhaustive run over short bodies go through both
 * DecodePem and DecodePemReference, so a difference between the two shows up as a failure of one.
 * The last test builds texts of growing size and bounds the byte count that DecodePemCounted
 * reports, comparing its result with the reference at the smallest size.
 */
#include "platform/pki/pem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/pki/pem_internal.h"

namespace pki {
namespace {

// The step 37 is odd, so the octets run through all 256 values before repeating: 11, 48, 85 and so
// on. A lost, doubled or swapped octet therefore changes the result.
std::string Bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 37 + 11));
  return s;
}

TEST(EncodePem, LinesOfSixtyFourAndNothingAround) {
  EXPECT_EQ(EncodePem("X", ""), "-----BEGIN X-----\n-----END X-----\n");
  // Three octets give AQID and the fourth gives BA with two pads. The literal must hold no zero
  // octet, as the string_view made from it would end there.
  EXPECT_EQ(EncodePem("A B", "\x01\x02\x03\x04"),
            "-----BEGIN A B-----\nAQIDBA==\n-----END A B-----\n");

  // 48 octets fill one line exactly; one more starts a second line.
  const std::string full = EncodePem("L", Bytes(48));
  EXPECT_EQ(full.size(), 18u + 65 + 16);
  EXPECT_EQ(full[18 + 64], '\n');
  const std::string more = EncodePem("L", Bytes(49));
  // Octet 48 is 48 * 37 + 11 = 1787, which is 251 modulo 256. Its top six bits are 62, "+", and
  // the other two, followed by four zero bits, give 48, "w".
  EXPECT_EQ(more.substr(18 + 65, 5), "+w==\n");  // the rest on a line of its own

  // A 121-octet key: lines of 64, 64 and 36 characters, 221 bytes in all.
  const std::string key = EncodePem("PRIVATE KEY", Bytes(121));
  // 121 octets make 41 groups of four, 164 characters; with three newlines that is 167, between
  // label lines of 28 and 26 bytes.
  EXPECT_EQ(key.size(), 221u);
  const size_t first = key.find('\n') + 1;
  EXPECT_EQ(key.find('\n', first), first + 64);
  EXPECT_EQ(key.find('\n', first + 65), first + 129);
  EXPECT_EQ(key.find('\n', first + 130), first + 130 + 36);
  EXPECT_EQ(key.find('\r'), std::string::npos);
}

// The lengths cover each remainder modulo 3, so each kind of padding, and both sides of the full
// lines at 48, 96, 144 and 192 octets.
TEST(DecodePem, RoundTripsEveryLength) {
  for (size_t n = 0; n < 200; ++n) {
    auto block = DecodePem(EncodePem("CERTIFICATE", Bytes(n)));
    ASSERT_TRUE(block) << n;
    EXPECT_EQ(block->label, "CERTIFICATE");
    EXPECT_EQ(block->bytes, Bytes(n)) << n;
  }
}

struct DecodeCase {
  const char* name;
  std::string text;
  std::optional<std::string> label;  // nullopt: no block
  // What aGVsbG8= decodes to, so that a case states its octets only when they differ.
  std::string bytes = "hello";
};

TEST(DecodePem, Table) {
  const std::string good = "-----BEGIN T-----\naGVsbG8=\n-----END T-----\n";
  const DecodeCase cases[] = {
      {"plain", good, "T"},
      {"no final newline", "-----BEGIN T-----\naGVsbG8=\n-----END T-----", "T"},
      {"comment before", "some text\nmore: text\n" + good, "T"},
      {"begin not at line start", "x-----BEGIN T-----\naGVsbG8=\n-----END T-----\n", std::nullopt},
      {"any label", "-----BEGIN EC PARAMETERS-----\naGVsbG8=\n-----END EC PARAMETERS-----\n",
       "EC PARAMETERS"},
      {"empty label", "-----BEGIN -----\naGVsbG8=\n-----END -----\n", ""},
      {"headers skipped",
       "-----BEGIN T-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: x\n\naGVsbG8=\n-----END T-----\n",
       "T"},
      {"blanks tabs and CRLF in body",
       "-----BEGIN T-----\r\n aG Vs\t\r\nbG8\n=\r\n-----END T-----\r\n", "T"},
      {"blanks after end line", "-----BEGIN T-----\naGVsbG8=\n-----END T-----  \t\n", "T"},
      {"text after end line", "-----BEGIN T-----\naGVsbG8=\n-----END T-----x\n", std::nullopt},
      {"label mismatch", "-----BEGIN T-----\naGVsbG8=\n-----END U-----\n", std::nullopt},
      {"no end", "-----BEGIN T-----\naGVsbG8=\n", std::nullopt},
      {"end not at line start", "-----BEGIN T-----\naGVsbG8=-----END T-----\n", std::nullopt},
      {"junk after begin label", "-----BEGIN T----- x\naGVsbG8=\n-----END T-----\n", std::nullopt},
      {"missing padding", "-----BEGIN T-----\naGVsbG8\n-----END T-----\n", std::nullopt},
      {"three pads", "-----BEGIN T-----\nY===\n-----END T-----\n", std::nullopt},
      {"one pad after two symbols", "-----BEGIN T-----\nYQ=\n-----END T-----\n", std::nullopt},
      {"padding alone", "-----BEGIN T-----\n====\n-----END T-----\n", std::nullopt},
      {"data after padding", "-----BEGIN T-----\naGVsbG8=aGVs\n-----END T-----\n", std::nullopt},
      {"stray character", "-----BEGIN T-----\naGVs*bG8=\n-----END T-----\n", std::nullopt},
      {"empty body", "-----BEGIN T-----\n-----END T-----\n", "T", ""},
      {"first good block wins", good + "-----BEGIN U-----\nd29ybGQ=\n-----END U-----\n", "T"},
      {"broken block skipped",
       "-----BEGIN T-----\n!!!\n-----END T-----\n-----BEGIN U-----\naGVsbG8=\n-----END U-----\n",
       "U"},
      // The search resumes after the broken block's opening line, so a block that starts
      // inside the broken one's body is found.
      {"nested begin after broken open",
       "-----BEGIN A-----\n-----BEGIN B-----\naGVsbG8=\n-----END B-----\n", "B"},
      {"bare begin line", "-----BEGIN \n" + good, "T"},
      {"empty input", "", std::nullopt},
      {"not pem", "hello world", std::nullopt},
  };
  for (const auto& c : cases) {
    for (auto decode : {DecodePem, internal::DecodePemReference}) {
      auto block = decode(c.text);
      // An empty label is still a value: the "empty label" case goes on to the comparisons, and
      // only nullopt expects a refusal.
      if (!c.label) {
        EXPECT_FALSE(block) << c.name;
        continue;
      }
      ASSERT_TRUE(block) << c.name;
      EXPECT_EQ(block->label, *c.label) << c.name;
      EXPECT_EQ(block->bytes, c.bytes) << c.name;
    }
  }
}

// OpenSSL's own base64 decoder, which shares nothing with ours: the octets, or nullopt where
// it refuses the text.
std::optional<std::string> OpenSslBase64(std::string_view text) {
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  EVP_DecodeInit(ctx);
  // Decoding turns four characters into at most three octets, so the text's own size is already
  // enough room.
  std::string out(text.size() + 16, '\0');
  auto* at = reinterpret_cast<unsigned char*>(out.data());
  int n = 0;
  int total = 0;
  // The call returns 0 once it has seen the end of the data, as after padding, and 1 when more may
  // follow; only a negative result is an error.
  bool ok = EVP_DecodeUpdate(ctx, at, &n, reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size())) >= 0;
  // Kept before the final call, which overwrites n with its own count.
  total = n;
  // Refuses a group left incomplete at the end of the text, which the update alone does not
  // report.
  ok = ok && EVP_DecodeFinal(ctx, at + total, &n) >= 0;
  EVP_ENCODE_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(total + n));
  return out;
}

// Every body of up to seven characters made of data symbols (with spare bits set and not),
// padding, blanks, line breaks and a stray character: both readers of a block accept exactly
// what OpenSSL's decoder accepts, with the same octets.
TEST(DecodePem, BodiesReadAsOpenSslReadsThem) {
  // Without ":" or "-" no body can form a header line or a label line, so the comparison is about
  // base64 alone. In "AB==" the B sets a bit that belongs to no octet; in "AA==" those bits are
  // clear.
  constexpr std::string_view kSymbols = "AB= \n*";
  size_t checked = 0;
  for (size_t length = 0; length <= 7; ++length) {
    size_t combinations = 1;
    for (size_t i = 0; i < length; ++i) combinations *= kSymbols.size();
    for (size_t k = 0; k < combinations; ++k) {
      std::string body;
      // Reads k as a base-6 number, lowest digit first, so each k gives a different body: for
      // length 2, k = 8 has the digits 2 and 1 and gives "=B".
      for (size_t i = 0, rest = k; i < length; ++i, rest /= kSymbols.size()) {
        body.push_back(kSymbols[rest % kSymbols.size()]);
      }
      const std::optional<std::string> want = OpenSslBase64(body);
      // The newline after the body keeps the END label at the start of a line whatever the body
      // ends with.
      const std::string text = "-----BEGIN T-----\n" + body + "\n-----END T-----\n";
      for (auto decode : {DecodePem, internal::DecodePemReference}) {
        const auto block = decode(text);
        ASSERT_EQ(block.has_value(), want.has_value()) << ::testing::PrintToString(body);
        if (block) {
          ASSERT_EQ(block->bytes, *want) << ::testing::PrintToString(body);
        }
      }
      ++checked;
    }
  }
  // The sum of 6^0 to 6^7 is 335923; the bound catches loops that silently cover less.
  EXPECT_GT(checked, 300000u);
}

std::string Repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Texts of many broken openings, each sharing what it scans with those around it: no END
// line at all, one far END line, header runs, a long body, a long END line.
struct CostCase {
  const char* name;
  std::function<std::string(size_t)> make;
};
const CostCase kCostCases[] = {
    {"openings and no end", [](size_t n) { return Repeat("-----BEGIN X-----\n", n); }},
    {"openings then one end",
     [](size_t n) { return Repeat("-----BEGIN X-----\n", n) + "-----END X-----\n"; }},
    {"openings then an end of another label",
     [](size_t n) { return Repeat("-----BEGIN X-----\n", n) + "AAAA\n-----END Y-----\n"; }},
    {"openings that read as headers",
     [](size_t n) { return Repeat("-----BEGIN a:b-----\n", n) + "x\n-----END a:b-----\n"; }},
    {"header runs to the end", [](size_t n) { return Repeat("-----BEGIN a:b-----\n", n); }},
    {"header runs over one long broken body",
     [](size_t n) {
       // The body has 16n + 1 symbols, and the odd one leaves an incomplete group, so the fault
       // shows only at the very end.
       return Repeat("-----BEGIN a:b-----\n", n) + Repeat("AAAA", 4 * n) + "A\n-----END a:b-----\n";
     }},
    {"bodies that break at the next opening",
     [](size_t n) { return Repeat("-----BEGIN X-----\nAAAA\n", n) + "-----END Y-----\n"; }},
    {"a long end line",
     [](size_t n) {
       // An opening line is 18 bytes, so the blanks are as long as all the openings together, and
       // the "x" after them spoils the END line.
       return Repeat("-----BEGIN X-----\n", n) + "-----END X-----" + std::string(18 * n, ' ') +
              "x\n";
     }},
    {"bare openings", [](size_t n) { return Repeat("-----BEGIN \n", n) + "-----END -----"; }},
};

TEST(DecodePem, WorkGrowsLinearlyWithBrokenOpenings) {
  for (const CostCase& c : kCostCases) {
    SCOPED_TRACE(c.name);
    uint64_t previous = 0;
    for (size_t n = 1000; n <= 8000; n *= 2) {
      const std::string text = c.make(n);
      // Starts from zero for each size, because the reader adds to the count it is given.
      uint64_t examined = 0;
      const auto block = internal::DecodePemCounted(text, examined);
      // A few looks at each byte, not one scan of the rest per opening.
      EXPECT_LE(examined, 6 * text.size()) << n;
      if (previous != 0) {
        // Doubling n about doubles the text, so linear work stays within 2.1 times, while
        // quadratic work would come near 4. The multiplication must come first: 21 / 10 alone is 2
        // in integers.
        EXPECT_LE(examined, previous * 21 / 10) << n;
      }
      previous = examined;
      // The reference is quadratic, so it runs only at the smallest size.
      if (n == 1000) {
        const auto reference = internal::DecodePemReference(text);
        ASSERT_EQ(block.has_value(), reference.has_value());
        if (block) {
          EXPECT_EQ(block->label, reference->label);
          EXPECT_EQ(block->bytes, reference->bytes);
        }
      }
    }
  }
}

}  // namespace
}  // namespace pki
