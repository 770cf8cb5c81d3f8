/*
 * Tests the certificate encoder and parser from three sides: exact DER octets, round trips through
 * ParseCertificate, and OpenSSL as an independent judge, through libcrypto and its command line.
 * Most tests start from RootDescription or ServerDescription, change a field or two, encode, parse
 * back and compare. MakeRoot supplies a parsed root with its key for tests that need a real issuer
 * or something to damage. Small helpers go back to raw_tbs or the raw extensions, since the
 * decoded fields do not show which encoding was chosen. Keys are generated anew in the tests, so
 * expectations on key identifiers are computed from the key at hand.
 */
#include "platform/pki/cert.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>

#include "platform/pki/der_internal.h"
#include "platform/pki/hash_internal.h"
#include "platform/pki/pem.h"
#include "platform/pki/test_util.h"

namespace pki {
namespace {

using namespace std::string_literals;
using testutil::OpenSsl;
using testutil::ReadFile;
using testutil::TempDir;

// The tags stay 0, so the encoder picks the string types. The common name comes last, where tests
// fetch it with back(); an empty domain leaves it out and the name has five attributes.
Name Subject(const std::string& domain) {
  Name n;
  n.attributes = {{std::string(kOidCountry), "CN"},
                  {std::string(kOidProvince), "Torhal"},
                  {std::string(kOidLocality), "Pelmar"},
                  {std::string(kOidOrganization), "Corvane"},
                  {std::string(kOidOrganizationalUnit), "LumiAgent Webhook"}};
  if (!domain.empty()) n.attributes.push_back({std::string(kOidCommonName), domain});
  return n;
}

// A whole number of seconds, because the encoder cuts fractions and a parsed time could not equal
// it otherwise.
const chronos::Time kStart = chronos::Time::FromCivil({2024, 5, 6, 7, 8, 9, 0});

// Leaves raw_subject, public_key and subject_key_id empty, so the encoder has to encode the name,
// skips the issuer key check and computes the key identifier itself.
Certificate RootDescription(const std::string& domain) {
  Certificate c;
  c.serial = BigInt::FromUint64(0x1234);
  c.subject = Subject(domain);
  c.not_before = kStart;
  c.not_after = kStart.Add(chronos::kHour * 24);
  c.key_usage = kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment | kKeyUsageCertSign;
  c.ext_key_usage = {std::string(kOidServerAuth)};
  c.basic_constraints_valid = true;
  c.is_ca = true;
  return c;
}

// Shares the root's subject for the same domain, so issuer and subject come out identical unless
// the domains differ. basic_constraints_valid stays true while is_ca is false, which makes the
// encoder write an empty basicConstraints.
Certificate ServerDescription(const std::string& domain) {
  Certificate c = RootDescription(domain);
  c.key_usage = kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment;
  c.is_ca = false;
  c.dns_names = {domain};
  return c;
}

// cert is parsed from der, and key signed it. Used as an issuer, cert brings its public key, raw
// subject and key identifier along, unlike a description.
struct Pair {
  PrivateKey key;
  Certificate cert;  // parsed
  std::string der;
};

// Passes the same description as template and issuer, which is how a self-signed certificate is
// made. The checks are EXPECT because the ASSERT macros work only in functions returning void.
Pair MakeRoot(const std::string& domain) {
  auto key = PrivateKey::Generate();
  EXPECT_TRUE(key);
  const Certificate desc = RootDescription(domain);
  auto der = CreateCertificate(desc, desc, key->public_key(), *key);
  EXPECT_TRUE(der) << der.error().Message();
  auto cert = ParseCertificate(*der);
  EXPECT_TRUE(cert) << cert.error().Message();
  return {*key, *cert, *der};
}

// The value octets of an extension, or nullopt.
std::optional<std::string> ExtensionValue(const Certificate& c, std::string_view id) {
  // nullopt tells an absent extension from one that holds the default: is_ca alone is false in
  // both cases.
  for (const auto& e : c.extensions) {
    if (e.id == id) return e.value;
  }
  return std::nullopt;
}

// The TBSCertificate's validity SEQUENCE contents.
std::string ValidityBytes(const Certificate& c) {
  der::Reader r(c.raw_tbs), tbs, validity;
  r.ReadElement(der::kSequence, &tbs);
  // Null outputs make ReadAny a plain skip. The four skips follow the field order of the
  // TBSCertificate and count on the version being written, which the encoder does each time.
  tbs.ReadAny(nullptr, nullptr);  // version
  tbs.ReadAny(nullptr, nullptr);  // serial
  tbs.ReadAny(nullptr, nullptr);  // algorithm
  tbs.ReadAny(nullptr, nullptr);  // issuer
  tbs.ReadElement(der::kSequence, &validity);
  return std::string(validity.Rest());
}

std::string SerialBytes(const Certificate& c) {
  der::Reader r(c.raw_tbs), tbs;
  r.ReadElement(der::kSequence, &tbs);
  tbs.ReadAny(nullptr, nullptr);
  std::string_view whole;
  // Takes the whole element with tag and length, so a test also sees the 00 placed before a high
  // first octet.
  tbs.ReadElement(der::kInteger, nullptr, &whole);
  return std::string(whole);
}

TEST(CreateCertificate, RootProfile) {
  Pair root = MakeRoot("webhook.ns.svc");
  const Certificate& c = root.cert;
  EXPECT_EQ(c.version, 3);
  EXPECT_EQ(c.serial, BigInt::FromUint64(0x1234));
  EXPECT_EQ(c.signature_algorithm, kOidEcdsaWithSha256);
  EXPECT_EQ(c.raw_issuer, c.raw_subject);
  EXPECT_EQ(c.subject, c.issuer);
  EXPECT_EQ(c.subject.Get(kOidCommonName), "webhook.ns.svc");
  for (const auto& a : c.subject.attributes) EXPECT_EQ(a.tag, der::kPrintableString) << a.type;
  EXPECT_EQ(c.not_before, kStart);
  EXPECT_EQ(c.not_after, kStart.Add(chronos::kHour * 24));
  ASSERT_TRUE(c.public_key);
  EXPECT_TRUE(root.key.SamePublicKey(*c.public_key));
  // The size for a P-256 key: 2 octets of outer header, 21 of algorithm identifier and 68 of BIT
  // STRING, which holds the 65-octet uncompressed point.
  EXPECT_EQ(c.public_key->spki.size(), 91u);

  // Extension order, flags and exact values.
  std::vector<std::string> ids;
  for (const auto& e : c.extensions) ids.push_back(e.id);
  // No authority key identifier, since issuer and subject are the same name, and no alternative
  // name, since the root description has no dns_names.
  EXPECT_EQ(ids, (std::vector<std::string>{std::string(kOidKeyUsage), std::string(kOidExtKeyUsage),
                                           std::string(kOidBasicConstraints),
                                           std::string(kOidSubjectKeyId)}));
  EXPECT_TRUE(c.extensions[0].critical);
  EXPECT_FALSE(c.extensions[1].critical);
  EXPECT_TRUE(c.extensions[2].critical);
  EXPECT_FALSE(c.extensions[3].critical);
  EXPECT_EQ(c.extensions[0].value, "\x03\x02\x02\xa4"s);
  EXPECT_EQ(c.extensions[1].value, "\x30\x0a\x06\x08\x2b\x06\x01\x05\x05\x07\x03\x01"s);
  // One BOOLEAN TRUE and nothing after it: no path length was set in the description.
  EXPECT_EQ(c.extensions[2].value, "\x30\x03\x01\x01\xff"s);
  EXPECT_EQ(c.subject_key_id, Sha1(root.key.public_point()));
  EXPECT_TRUE(c.authority_key_id.empty());
  // The critical flag is written only when TRUE.
  EXPECT_NE(root.der.find("\x06\x03\x55\x1d\x0f\x01\x01\xff"s), std::string::npos);
  // The OCTET STRING tag 04 comes straight after the OID, so no BOOLEAN was written for a flag
  // that is FALSE.
  EXPECT_NE(root.der.find("\x06\x03\x55\x1d\x25\x04"s), std::string::npos);

  // CheckSignature returns an Error that tests true on failure, so EXPECT_FALSE here means that
  // the signature verifies.
  EXPECT_FALSE(CheckSignature(c, *c.public_key));
}

// The issuer is a description, so it has no key identifier to pass on, and the names are equal as
// well. Either is enough to leave out the authority key identifier; the subject's is missing
// because the server is no CA.
TEST(CreateCertificate, ServerInTheSameCallHasNoKeyIdentifiers) {
  auto root_key = PrivateKey::Generate();
  auto server_key = PrivateKey::Generate();
  ASSERT_TRUE(root_key && server_key);
  const Certificate root = RootDescription("svc.example");  // a description, not parsed
  auto der = CreateCertificate(ServerDescription("svc.example"), root, server_key->public_key(),
                               *root_key);
  ASSERT_TRUE(der) << der.error().Message();
  auto c = ParseCertificate(*der);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->raw_issuer, c->raw_subject);
  EXPECT_FALSE(ExtensionValue(*c, kOidSubjectKeyId));
  EXPECT_FALSE(ExtensionValue(*c, kOidAuthorityKeyId));
  // Bits 0 and 2 give 1010 0000, and the five trailing zeros are counted as unused in the octet
  // 05.
  EXPECT_EQ(ExtensionValue(*c, kOidKeyUsage), "\x03\x02\x05\xa0"s);
  EXPECT_EQ(ExtensionValue(*c, kOidBasicConstraints), "\x30\x00"s);
  // The name has 11 octets (0B); with its two octets of header the SEQUENCE holds 13 (0D). The tag
  // 82 is context tag 2, a dNSName.
  EXPECT_EQ(ExtensionValue(*c, kOidSubjectAltName), "\x30\x0d\x82\x0bsvc.example"s);
  EXPECT_EQ(c->dns_names, std::vector<std::string>{"svc.example"});
  EXPECT_TRUE(server_key->SamePublicKey(*c->public_key));
  EXPECT_FALSE(CheckSignature(*c, root_key->public_key()));
  // The server's own key must fail: the signature belongs to the root.
  EXPECT_TRUE(CheckSignature(*c, server_key->public_key()));
}

TEST(CreateCertificate, ServerUnderAParsedRoot) {
  Pair root = MakeRoot("old.example");
  auto server_key = PrivateKey::Generate();
  ASSERT_TRUE(server_key);

  // Another domain: names differ, so the AKI carries the root's SKI; the issuer octets are
  // the root's exact subject.
  auto der = CreateCertificate(ServerDescription("new.example"), root.cert,
                               server_key->public_key(), root.key);
  ASSERT_TRUE(der) << der.error().Message();
  auto c = ParseCertificate(*der);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->raw_issuer, root.cert.raw_subject);
  EXPECT_EQ(c->authority_key_id, root.cert.subject_key_id);
  // A SHA-1 identifier is 20 octets (14), and with its header the SEQUENCE holds 22 (16). The tag
  // 80 is context tag 0, the keyIdentifier.
  EXPECT_EQ(ExtensionValue(*c, kOidAuthorityKeyId), "\x30\x16\x80\x14"s + root.cert.subject_key_id);
  EXPECT_FALSE(CheckSignature(*c, *root.cert.public_key));

  // The same domain: identical names, no AKI.
  der = CreateCertificate(ServerDescription("old.example"), root.cert, server_key->public_key(),
                          root.key);
  ASSERT_TRUE(der);
  c = ParseCertificate(*der);
  ASSERT_TRUE(c);
  EXPECT_FALSE(ExtensionValue(*c, kOidAuthorityKeyId));

  // A key of another pair is refused.
  auto stranger = PrivateKey::Generate();
  ASSERT_TRUE(stranger);
  // Caught because the parsed root carries its public key; with only a description as issuer there
  // would be nothing to compare the signer with.
  der = CreateCertificate(ServerDescription("new.example"), root.cert, server_key->public_key(),
                          *stranger);
  ASSERT_FALSE(der);
  EXPECT_EQ(der.error().Message(), "x509: the signing key does not match the issuer's public key");
}

TEST(CreateCertificate, NamesAndTheirStringTypes) {
  auto key = PrivateKey::Generate();
  ASSERT_TRUE(key);
  // The first domain goes through the punctuation allowed in a PrintableString; the next two fail
  // on '*' and '_' alone, though they are plain ASCII. The last three are malformed as UTF-8 and
  // must stop the encoding.
  const struct {
    std::string domain;
    uint8_t tag;  // of the common name; 0: encoding fails
  } cases[] = {
      {"a-b.c:d/e=f?g'(h)+,i j", der::kPrintableString},
      {"*.example.com", der::kUtf8String},
      {"my_svc.example", der::kUtf8String},
      {"caf\xc3\xa9.example", der::kUtf8String},
      {"bad\xc3", 0},
      {"\xed\xa0\x80", 0},  // a surrogate
      {"\xc0\xaf", 0},      // overlong
  };
  for (const auto& c : cases) {
    Certificate desc = RootDescription(c.domain);
    auto der = CreateCertificate(desc, desc, key->public_key(), *key);
    if (c.tag == 0) {
      ASSERT_FALSE(der) << ::testing::PrintToString(c.domain);
      EXPECT_NE(der.error().Message().find("not valid UTF-8"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(der) << c.domain << ": " << der.error().Message();
    auto parsed = ParseCertificate(*der);
    ASSERT_TRUE(parsed);
    const Attribute& cn = parsed->subject.attributes.back();
    EXPECT_EQ(cn.type, kOidCommonName);
    EXPECT_EQ(cn.value, c.domain);
    EXPECT_EQ(cn.tag, c.tag) << c.domain;
    // The string type is chosen per attribute: the country stays printable even when the common
    // name needs UTF-8.
    EXPECT_EQ(parsed->subject.attributes[0].tag, der::kPrintableString);
  }

  // A server name outside IA5 fails; inside (with "*" and "_") it is kept as it is.
  Certificate server = ServerDescription("caf\xc3\xa9.example");
  // The name is valid UTF-8 and would pass as a common name, so it is the alternative name that is
  // refused.
  auto der = CreateCertificate(server, RootDescription("x"), key->public_key(), *key);
  ASSERT_FALSE(der);
  EXPECT_EQ(der.error().Message(),
            "x509: \"caf\xc3\xa9.example\" cannot be encoded as an IA5String");
  server = ServerDescription("*.my_svc");
  der = CreateCertificate(server, RootDescription("x"), key->public_key(), *key);
  ASSERT_TRUE(der);
  EXPECT_EQ(ParseCertificate(*der)->dns_names, std::vector<std::string>{"*.my_svc"});

  // An empty domain: no common name, one empty dNSName.
  server = ServerDescription("");
  der = CreateCertificate(server, RootDescription(""), key->public_key(), *key);
  ASSERT_TRUE(der);
  auto parsed = ParseCertificate(*der);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->subject.attributes.size(), 5u);
  // An empty string in dns_names still counts as an entry and is written as 82 00; only an empty
  // list leaves the extension out.
  EXPECT_EQ(ExtensionValue(*parsed, kOidSubjectAltName), "\x30\x02\x82\x00"s);
}

TEST(CreateCertificate, TimeEncodings) {
  auto key = PrivateKey::Generate();
  ASSERT_TRUE(key);
  const auto at = [](int y, int mo, int d, int h, int mi, int s, int ns = 0, int offset = 0) {
    return chronos::Time::FromCivil({y, mo, d, h, mi, s, ns}, offset);
  };
  // The first four times sit on both sides of the 1950 and 2049 limits, the next two at the ends
  // of the range. In the DER, tag 17 is a UTCTime of 13 octets and 18 a GeneralizedTime of 15.
  const struct {
    chronos::Time time;
    std::string der;
  } cases[] = {
      {at(1949, 12, 31, 23, 59, 59),
       "\x18\x0f"
       "19491231235959Z"s},
      {at(1950, 1, 1, 0, 0, 0),
       "\x17\x0d"
       "500101000000Z"s},
      {at(2049, 12, 31, 23, 59, 59),
       "\x17\x0d"
       "491231235959Z"s},
      {at(2050, 1, 1, 0, 0, 0),
       "\x18\x0f"
       "20500101000000Z"s},
      {at(9999, 12, 31, 23, 59, 59),
       "\x18\x0f"
       "99991231235959Z"s},
      {at(1, 1, 1, 0, 0, 0),
       "\x18\x0f"
       "00010101000000Z"s},
      // Fractions are cut, not rounded; other zones are written in UTC.
      {at(2024, 1, 2, 3, 4, 5, 999999999),
       "\x17\x0d"
       "240102030405Z"s},
      {at(2024, 1, 2, 1, 0, 0, 500000000, 2 * 3600),
       "\x17\x0d"
       "240101230000Z"s},
  };
  for (const auto& c : cases) {
    Certificate desc = RootDescription("t");
    desc.not_before = c.time;
    // Both ends get the same time, so the validity must hold the expected octets twice and one
    // case covers both fields.
    desc.not_after = c.time;
    auto der = CreateCertificate(desc, desc, key->public_key(), *key);
    ASSERT_TRUE(der) << c.der;
    auto parsed = ParseCertificate(*der);
    ASSERT_TRUE(parsed) << c.der << ": " << parsed.error().Message();
    EXPECT_EQ(ValidityBytes(*parsed), c.der + c.der);
    EXPECT_EQ(parsed->not_after, c.time.TruncateToSecond()) << c.der;
  }

  // Past the year 9999 no time form fits: refused, not written out of shape.
  Certificate late = RootDescription("t");
  // One second past the last time that fits, which lands on the first moment of year 10000.
  late.not_after = chronos::Time::FromCivil({9999, 12, 31, 23, 59, 59, 0}).Add(chronos::kSecond);
  auto refused = CreateCertificate(late, late, key->public_key(), *key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "x509: validity time 10000-01-01T00:00:00Z is outside the years 1 to 9999");

  // A negative validity is encoded as given.
  Certificate desc = RootDescription("t");
  // The end lies an hour before the start. Neither encoder nor parser compares the two, so the
  // order has to survive the round trip.
  desc.not_after = kStart.Add(-chronos::kHour);
  auto der = CreateCertificate(desc, desc, key->public_key(), *key);
  ASSERT_TRUE(der);
  EXPECT_LT(ParseCertificate(*der)->not_after, kStart);
}

// A validity time is read only in its own form with every field in range; the first time of
// a made certificate is replaced by each text of the same length.
TEST(ParseCertificate, ValidityTimesHoldTheirFieldsToTheCalendar) {
  auto key = PrivateKey::Generate();
  ASSERT_TRUE(key);
  // The last second of the year in question gives a text that is easy to find: 491231235959Z for
  // 2049 and 20501231235959Z for 2050, one certificate for each time form.
  const auto made = [&](int year) {
    Certificate desc = RootDescription("t");
    desc.not_before = desc.not_after = chronos::Time::FromCivil({year, 12, 31, 23, 59, 59, 0});
    return *CreateCertificate(desc, desc, key->public_key(), *key);
  };
  const std::string utc = made(2049), generalized = made(2050);
  // The years try the leap rule: 2048 and 2000 have a 29 February, 2049 and 2100 do not. The
  // others put one field out of range, slip in a sign or a small z, or use year 0.
  const struct {
    const char* text;
    const char* read;  // as RFC 3339, or empty when refused
  } cases[] = {
      {"480229000000Z", "2048-02-29T00:00:00Z"},
      {"500101000000Z", "1950-01-01T00:00:00Z"},
      {"490229000000Z", ""},
      {"491331000000Z", ""},
      {"491200000000Z", ""},
      {"491231240000Z", ""},
      {"491231236000Z", ""},
      {"491231235960Z", ""},
      {"4912312359+9Z", ""},
      {"-91231235959Z", ""},
      {"491231235959z", ""},
      {"20000229000000Z", "2000-02-29T00:00:00Z"},
      {"00010101000000Z", "0001-01-01T00:00:00Z"},
      {"99991231235959Z", "9999-12-31T23:59:59Z"},
      {"21000229000000Z", ""},
      {"00000101000000Z", ""},
  };
  for (const auto& c : cases) {
    const std::string_view text = c.text;
    std::string der = text.size() == 13 ? utc : generalized;
    // find returns the first match, which is notBefore. The new text has the same length, so the
    // enclosing DER lengths stay right, and the broken signature does not matter because parsing
    // does not check it.
    const size_t at = der.find(text.size() == 13 ? "491231235959Z" : "20501231235959Z");
    ASSERT_NE(at, std::string::npos);
    der.replace(at, text.size(), text);
    const auto parsed = ParseCertificate(der);
    if (*c.read == 0) {
      EXPECT_FALSE(parsed) << text;
    } else {
      ASSERT_TRUE(parsed) << text << ": " << parsed.error().Message();
      EXPECT_EQ(parsed->not_before.FormatRFC3339(), c.read);
    }
  }
}

TEST(CreateCertificate, SerialIsAMinimalInteger) {
  auto key = PrivateKey::Generate();
  ASSERT_TRUE(key);
  // Zero still takes one octet. 0x80 gets a 00 in front because its top bit would read as a sign,
  // and so sixteen FF octets become 17 (11 in hex). Leading zeros of the input are dropped: of 17
  // octets starting 00 00 7F, 15 remain.
  const struct {
    BigInt serial;
    std::string der;
  } cases[] = {
      {BigInt(), "\x02\x01\x00"s},
      {BigInt::FromUint64(0x7f), "\x02\x01\x7f"s},
      {BigInt::FromUint64(0x80), "\x02\x02\x00\x80"s},
      {BigInt::FromUint64(0x0100), "\x02\x02\x01\x00"s},
      {BigInt::FromBytes(std::string(16, '\xff')), "\x02\x11\x00"s + std::string(16, '\xff')},
      {BigInt::FromBytes("\x00\x00\x7f"s + std::string(14, '\xff')),
       "\x02\x0f\x7f"s + std::string(14, '\xff')},
  };
  for (const auto& c : cases) {
    Certificate desc = RootDescription("s");
    desc.serial = c.serial;
    auto der = CreateCertificate(desc, desc, key->public_key(), *key);
    ASSERT_TRUE(der);
    auto parsed = ParseCertificate(*der);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(SerialBytes(*parsed), c.der);
    EXPECT_EQ(parsed->serial, c.serial);
  }
  Certificate desc = RootDescription("s");
  // FF is -1 in two's complement, which tests the refusal of negative serials.
  desc.serial = BigInt::FromTwosComplement("\xff"s);
  EXPECT_FALSE(CreateCertificate(desc, desc, key->public_key(), *key));
  // 2^160 is the smallest number that takes 21 octets, one above the limit.
  desc.serial = BigInt::PowerOfTwo(160);
  EXPECT_FALSE(CreateCertificate(desc, desc, key->public_key(), *key));
}

TEST(CreateCertificate, OpenSslAcceptsTheResult) {
  Pair root = MakeRoot("verify.example");
  // d2i_X509 advances the pointer it is given, so it gets a copy instead of the data pointer
  // itself.
  const auto* p = reinterpret_cast<const unsigned char*>(root.der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(root.der.size()));
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(X509_verify(x, root.key.pkey()), 1);
  // OpenSSL returns the number as encoded, and 2 stands for version 3.
  EXPECT_EQ(X509_get_version(x), 2);
  X509_free(x);

  TempDir dir;
  testutil::WriteFile(dir / "ca.crt", EncodePem("CERTIFICATE", root.der));
  // The root is valid for just 24 hours from kStart, so the check is made as of one hour into that
  // time rather than by the current clock.
  EXPECT_TRUE(OpenSsl("verify -attime " + std::to_string(kStart.UnixSeconds() + 3600) +
                      " -CAfile " + dir / "ca.crt" + " -purpose sslserver " + dir / "ca.crt"));

  // A root ending on the last second of year 9999 parses, and OpenSSL reads it as well.
  Certificate desc = RootDescription("far.example");
  desc.not_after = chronos::Time::FromCivil({9999, 12, 31, 23, 59, 59, 0});
  auto der = CreateCertificate(desc, desc, root.key.public_key(), root.key);
  ASSERT_TRUE(der);
  auto far = ParseCertificate(*der);
  ASSERT_TRUE(far) << far.error().Message();
  EXPECT_EQ(far->not_after.ToCivil().year, 9999);
  p = reinterpret_cast<const unsigned char*>(der->data());
  x = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  ASSERT_NE(x, nullptr);
  X509_free(x);
}

// The digest stays SHA-256 whatever the size of the curve, checked both by this code's
// VerifyDigest and by OpenSSL.
TEST(CreateCertificate, SignsWithSha256OnEveryCurve) {
  for (Curve curve : {Curve::kP224, Curve::kP256, Curve::kP384, Curve::kP521}) {
    SCOPED_TRACE(CurveName(curve));
    auto key = PrivateKey::Generate(curve);
    ASSERT_TRUE(key);
    const Certificate desc = RootDescription("curve.example");
    auto der = CreateCertificate(desc, desc, key->public_key(), *key);
    ASSERT_TRUE(der) << der.error().Message();
    auto c = ParseCertificate(*der);
    ASSERT_TRUE(c) << c.error().Message();
    EXPECT_EQ(c->signature_algorithm, kOidEcdsaWithSha256);
    EXPECT_TRUE(VerifyDigest(key->public_key(), Sha256(c->raw_tbs), c->signature));
    const auto* p = reinterpret_cast<const unsigned char*>(der->data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(X509_get_signature_nid(x), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_verify(x, key->pkey()), 1);
    X509_free(x);
  }
}

TEST(ParseCertificate, ReadsACertificateMadeByOpenSsl) {
  TempDir dir;
  // The IP entry stands between two DNS names, so the expectation on dns_names shows that it is
  // skipped without ending the list.
  ASSERT_TRUE(OpenSsl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout " +
                      dir / "k.pem" + " -subj /O=Foreign/CN=foreign.example -days 30" +
                      " -addext subjectAltName=DNS:a.example,IP:10.0.0.1,DNS:b.example" +
                      " -outform DER -out " + dir / "c.der"));
  auto c = ParseCertificate(ReadFile(dir / "c.der"));
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->subject.Get(kOidCommonName), "foreign.example");
  EXPECT_EQ(c->subject.attributes[0].tag, der::kUtf8String);  // OpenSSL's default
  EXPECT_EQ(c->dns_names, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(c->public_key->curve, Curve::kP384);
  EXPECT_FALSE(c->subject_key_id.empty());
  EXPECT_TRUE(c->basic_constraints_valid && c->is_ca);
  EXPECT_FALSE(CheckSignature(*c, *c->public_key));
  // Exactly 30 days, which shows that both times were read to the second.
  EXPECT_EQ(c->not_after.Sub(c->not_before), chronos::kHour * 24 * 30);

  // Our encoder refuses to sign with that key's public twin: it is of another pair.
  auto mine = PrivateKey::Generate();
  ASSERT_TRUE(mine);
  EXPECT_FALSE(CreateCertificate(ServerDescription("x"), *c, mine->public_key(), *mine));
}

// Marks in `header` the tag and length octets of every element in `der` (at `offset` in the
// whole), descending into constructed ones.
void MarkHeaders(std::string_view der, size_t offset, std::vector<bool>& header) {
  der::Reader r(der);
  while (!r.Empty()) {
    // What the reader has consumed at this level, added to where the level itself starts, is the
    // element's place in the whole certificate.
    const size_t at = offset + (der.size() - r.Remaining());
    uint8_t tag = 0;
    der::Reader contents;
    std::string_view whole;
    ASSERT_TRUE(r.ReadAny(&tag, &contents, &whole));
    const size_t header_size = whole.size() - contents.Remaining();
    for (size_t k = 0; k < header_size; ++k) header[at + k] = true;
    // Bit 0x20 of a tag marks a constructed element. OCTET STRING and BIT STRING are primitive, so
    // the DER inside extensions and the key counts as content and its headers are not marked.
    if (tag & 0x20) MarkHeaders(contents.Rest(), at + header_size, header);
  }
}

TEST(ParseCertificate, FailsCleanlyOnDamagedInput) {
  Pair root = MakeRoot("damage.example");
  const std::string& good = root.der;

  // The s suffix matters: as a plain literal the NUL would end the string, and nothing would be
  // appended.
  auto trailing = ParseCertificate(good + "\x00"s);
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().Message(), "x509: trailing data after the certificate");

  // Every proper prefix fails, as does every single-octet change that breaks the structure;
  // none may crash.
  for (size_t n = 0; n < good.size(); ++n) {
    auto c = ParseCertificate(good.substr(0, n));
    ASSERT_FALSE(c) << n;
    EXPECT_TRUE(c.error().Message().starts_with("x509: ")) << n;
  }
  // A bent tag or length octet always breaks the structure. A bent content octet may leave a
  // well-formed certificate (a letter of a name, a digit of the serial number): it is taken
  // only where OpenSSL takes the same octets too, and it never verifies, since every octet
  // but the outer algorithm, which must repeat the inner one, is signed or the signature.
  std::vector<bool> header(good.size(), false);
  MarkHeaders(good, 0, header);
  size_t taken = 0;
  for (size_t i = 0; i < good.size(); ++i) {
    SCOPED_TRACE(i);
    std::string bent = good;
    // The mask is not zero, so each octet really changes. It can turn one printable character into
    // another: 'a' (61) becomes a blank (20).
    bent[i] ^= 0x41;
    auto c = ParseCertificate(bent);
    if (!c) {
      EXPECT_TRUE(c.error().Message().starts_with("x509: ")) << c.error().Message();
      continue;
    }
    ++taken;
    EXPECT_FALSE(header[i]) << "a bent tag or length octet was taken";
    const auto* p = reinterpret_cast<const unsigned char*>(bent.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(bent.size()));
    EXPECT_NE(x, nullptr) << "taken where OpenSSL refuses it";
    X509_free(x);
    EXPECT_TRUE(CheckSignature(*c, root.key.public_key())) << "a bent certificate verifies";
  }
  // Guards the loop above: if no bent certificate parsed, its comparison with OpenSSL and its
  // signature check would never have run.
  EXPECT_GT(taken, 0u);

  // The outer algorithm must repeat the inner one.
  std::string swapped = good;
  const std::string sha256 = "\x06\x08\x2a\x86\x48\xce\x3d\x04\x03\x02"s;
  // The last occurrence is the outer identifier; the inner one comes earlier. Changing 02 to 03
  // makes it ecdsa-with-SHA384, still a well-formed OID, so only the comparison of the two can
  // object.
  const size_t last = swapped.rfind(sha256);
  swapped[last + sha256.size() - 1] = '\x03';
  auto mismatch = ParseCertificate(swapped);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().Message(),
            "x509: inner and outer signature algorithm identifiers don't match");

  // A damaged signature parses but does not verify.
  std::string bad_sig = good;
  // The last but one octet lies inside the signature's second number. The outer structure stays
  // intact, and the parser does not look into the signature.
  bad_sig[bad_sig.size() - 2] ^= 1;
  auto c = ParseCertificate(bad_sig);
  ASSERT_TRUE(c);
  EXPECT_TRUE(CheckSignature(*c, *c->public_key));

  EXPECT_FALSE(ParseCertificate(""));
  // A public key info is a well-formed SEQUENCE too, so this input gets past the outermost read
  // and must fail further in.
  EXPECT_FALSE(ParseCertificate(root.key.public_key().spki));
}

// The key is generated before the failing source is installed, so the failure hits the signing
// step. One call is expected: a failed draw is not tried again.
TEST(CreateCertificate, ReportsANonceFailureWithItsCause) {
  auto key = PrivateKey::Generate();
  ASSERT_TRUE(key);
  testutil::FailingRandom failing("no nonce today");
  ScopedRandomSource guard(failing);
  const Certificate desc = RootDescription("x");
  auto cert = CreateCertificate(desc, desc, key->public_key(), *key);
  ASSERT_FALSE(cert);
  EXPECT_EQ(cert.error().Message(), "x509: signing failed: no nonce today");
  EXPECT_TRUE(errors::Is(cert.error(), failing.err_));
  EXPECT_EQ(failing.calls, 1);
}

TEST(CreateCertificate, RefusesAKeyWhoseStoredPointIsNotItsOwn) {
  auto a = PrivateKey::Generate();
  auto b = PrivateKey::Generate();
  ASSERT_TRUE(a && b);
  // a's scalar with b's public point: well-formed, so it reads, but nothing it signs verifies.
  std::string der = *MarshalECPrivateKey(*a);
  // The encoded key ends with its public point, 65 octets on P-256: the leading 04 and two
  // coordinates of 32. A point of the same length keeps the DER lengths valid.
  der.replace(der.size() - 65, 65, b->public_point());
  auto chimera = ParseECPrivateKey(der);
  ASSERT_TRUE(chimera) << chimera.error().Message();
  const Certificate desc = RootDescription("x");
  // The issuer is a description without a public key, so the check of the key pair does not apply,
  // and it is the verification right after signing that has to catch this.
  auto cert = CreateCertificate(desc, desc, chimera->public_key(), *chimera);
  ASSERT_FALSE(cert);
  EXPECT_EQ(cert.error().Message(), "x509: signature over the certificate does not verify");
}

TEST(CreateCertificate, ExtraExtensionsFollowInOrder) {
  auto key = PrivateKey::Generate();
  ASSERT_TRUE(key);
  Certificate desc = RootDescription("x");
  desc.extra_extensions = {{"1.2.3.4", true, "\x05\x00"s}, {"1.2.3.5", false, "\x30\x00"s}};
  auto der = CreateCertificate(desc, desc, key->public_key(), *key);
  ASSERT_TRUE(der);
  auto c = ParseCertificate(*der);
  ASSERT_TRUE(c);
  // Four extensions of the root profile come first, so the extras stand at 4 and 5, in the order
  // given and with their flags and values unchanged.
  ASSERT_EQ(c->extensions.size(), 6u);
  EXPECT_EQ(c->extensions[4], desc.extra_extensions[0]);
  EXPECT_EQ(c->extensions[5], desc.extra_extensions[1]);
  // keyUsage is one of the standard ids, which are refused as extras.
  desc.extra_extensions = {{std::string(kOidKeyUsage), false, "\x03\x01\x00"s}};
  EXPECT_FALSE(CreateCertificate(desc, desc, key->public_key(), *key));
}

}  // namespace
}  // namespace pki
