/*
 * Checks the DER writer and reader against each other and against literal octets. What Builder
 * writes is compared with fixed strings, read back through Reader, or both, and OIDs are converted
 * each way between dotted text and content octets. The last test turns to malformed input, which
 * must be refused. The s suffix on literals keeps embedded zero octets that a plain C string would
 * end at.
 */
#include "platform/pki/der_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace pki::der {
namespace {

using namespace std::string_literals;

TEST(Oid, EncodesAndDecodes) {
  const struct {
    const char* dotted;
    // Content octets alone, without tag and length. The first two arcs share one number: 2.999
    // gives 2*40+999 = 1079 = 8*128+55, hence 88 37.
    std::string content;
  } cases[] = {
      {"1.2.840.10045.3.1.7", "\x2a\x86\x48\xce\x3d\x03\x01\x07"s},
      {"2.5.4.3", "\x55\x04\x03"s},
      {"0.0", "\x00"s},
      {"2.999", "\x88\x37"s},
      {"1.3.6.1.5.5.7.3.1", "\x2b\x06\x01\x05\x05\x07\x03\x01"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeOid(c.dotted), c.content) << c.dotted;
    EXPECT_EQ(DecodeOid(c.content), c.dotted) << c.dotted;
  }
  // Under roots 0 and 1 the second arc stays below 40, since 1.40 would encode as 80, just like
  // 2.0. The last entry exceeds 64 bits.
  for (const char* bad :
       {"", "1", "3.1", "1.40", "1..2", "1.2.", "01.2", "1.2.x", "1.2.99999999999999999999"}) {
    EXPECT_FALSE(EncodeOid(bad)) << bad;
  }
  // In order: no content, an arc cut off after a continuation octet, an arc padded with a leading
  // 80, and ten 7-bit groups that overflow 64 bits.
  for (const std::string& bad :
       {""s, "\x2a\x86"s, "\x2a\x80\x01"s, "\x2a\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f"s}) {
    EXPECT_FALSE(DecodeOid(bad));
  }
}

TEST(Builder, ScopesWriteMinimalLengths) {
  // Sizes on both sides of each length form: 127 is the last to fit one octet, 128 needs 81 80,
  // 256 two length octets and 65536 three.
  for (size_t n : {0u, 1u, 127u, 128u, 255u, 256u, 65535u, 65536u}) {
    Builder b;
    b.Add(kSequence, [&](Builder& s) { s.AddElement(kOctetString, std::string(n, 'x')); });
    const std::string& out = b.bytes();
    Reader r(out), seq, oct;
    ASSERT_TRUE(r.ReadElement(kSequence, &seq)) << n;
    ASSERT_TRUE(seq.ReadElement(kOctetString, &oct)) << n;
    EXPECT_EQ(oct.Remaining(), n);
    EXPECT_TRUE(r.Empty() && seq.Empty());
  }
  Builder b;
  b.AddElement(kOctetString, std::string(128, 'x'));
  EXPECT_EQ(b.bytes().substr(0, 3), "\x04\x81\x80"s);
}

TEST(Builder, IntegersAndBits) {
  const struct {
    std::string magnitude;
    std::string der;
  } ints[] = {
      {"", "\x02\x01\x00"s},
      {"\x00\x00"s, "\x02\x01\x00"s},
      {"\x7f", "\x02\x01\x7f"s},
      {"\x80", "\x02\x02\x00\x80"s},
      {"\x00\x01\x00"s, "\x02\x02\x01\x00"s},
  };
  // An empty magnitude is zero, surplus leading zeros go, and 80 gains a zero octet because its
  // top bit would read as a minus sign.
  for (const auto& c : ints) {
    Builder b;
    b.AddUnsignedInteger(c.magnitude);
    EXPECT_EQ(b.bytes(), c.der);
  }
  for (int64_t v : {0L, 1L, -1L, 127L, 128L, -128L, -129L, INT64_MAX, INT64_MIN}) {
    Builder b;
    b.AddSmallInteger(v);
    Reader r(b.bytes());
    int64_t back;
    ASSERT_TRUE(r.ReadSmallInteger(&back)) << v;
    EXPECT_EQ(back, v);
  }
  const struct {
    uint32_t bits;
    std::string der;
  } named[] = {
      {0, "\x03\x01\x00"s},
      {37, "\x03\x02\x02\xa4"s},  // bits 0, 2, 5
      {5, "\x03\x02\x05\xa0"s},   // bits 0, 2
      {1u << 8, "\x03\x03\x07\x00\x80"s},
  };
  // Bit 0 is the top bit of the first octet, so 37 becomes 10100100 with 2 unused bits.
  for (const auto& c : named) {
    Builder b;
    b.AddNamedBits(c.bits);
    EXPECT_EQ(b.bytes(), c.der) << c.bits;
    Reader r(c.der);
    uint32_t back;
    ASSERT_TRUE(r.ReadNamedBits(&back));
    EXPECT_EQ(back, c.bits);
  }
  Builder bad;
  // The failure must stick: a valid element added afterwards does not clear it.
  bad.AddOid("nonsense").AddElement(kNull, "");
  EXPECT_FALSE(bad.Finish());
}

TEST(Reader, RefusesWhatIsNotDer) {
  const std::string cases[] = {
      ""s,
      "\x30"s,                                       // no length
      "\x30\x02\x05"s,                               // truncated
      "\x30\x80\x00\x00"s,                           // indefinite length
      "\x30\x81\x05\x00\x00\x00\x00\x00"s,           // long form for a short length
      "\x30\x82\x00\x80"s + std::string(128, '\0'),  // leading zero length octet
      "\x1f\x01\x00"s,                               // high tag number
      "\x30\x85\x01\x00\x00\x00\x00"s,               // five length octets
      // Nine length octets whose value wraps a 64-bit count to 128: the octets must be
      // refused for their number, not for the truncation a large length would find.
      "\x30\x89\x01\x00\x00\x00\x00\x00\x00\x00\x80"s + std::string(128, '\0'),
  };
  for (const auto& c : cases) {
    Reader r(c);
    EXPECT_FALSE(r.ReadAny(nullptr, nullptr)) << ::testing::PrintToString(c);
    EXPECT_EQ(r.Remaining(), c.size());  // unchanged
  }
  // No content, then a redundant 00 and a redundant ff sign octet.
  const std::string bad_ints[] = {"\x02\x00"s, "\x02\x02\x00\x7f"s, "\x02\x02\xff\x80"s};
  for (const auto& c : bad_ints) {
    Reader r(c);
    std::string_view v;
    EXPECT_FALSE(r.ReadSignedInteger(&v));
    EXPECT_EQ(r.Remaining(), c.size());
  }
  const std::string negative = "\x02\x01\x80"s;
  Reader neg(negative);
  std::string_view mag;
  EXPECT_FALSE(neg.ReadUnsignedInteger(&mag));
  for (const auto& c : {"\x01\x01\x01"s, "\x01\x02\xff\xff"s}) {
    Reader r(c);
    bool b;
    EXPECT_FALSE(r.ReadBoolean(&b));
  }
  // The second claims an unused bit without any octet to hold it; the third exceeds the maximum of
  // 7.
  for (const auto& c :
       {"\x03\x02\x02\xa5"s /* padding bit set */, "\x03\x01\x01"s, "\x03\x02\x08\x00"s}) {
    Reader r(c);
    uint32_t bits;
    EXPECT_FALSE(r.ReadNamedBits(&bits));
  }
}

}  // namespace
}  // namespace pki::der
