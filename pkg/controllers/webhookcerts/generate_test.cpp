// Key and certificate generation: the exact DER and PEM of what is made, the validity and name
// rules, and which entries stand in the record after a failure.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "pkg/controllers/webhookcerts/certs.h"
#include "pkg/controllers/webhookcerts/certs_test_util.h"
#include "platform/pki/random.h"
#include "platform/pki/test_util.h"

namespace webhookcerts {
namespace {

using chronos::Duration;
using chronos::kHour;
using chronos::Time;
using testutil::CertAt;
using testutil::KeyAt;
using testutil::kT0;

// Digests by OpenSSL directly, for the same reason as the writer below.
using HashFn = unsigned char* (*)(const unsigned char*, size_t, unsigned char*);
// The hash function writes straight into the string's buffer without knowing its length, so size
// must be exactly the digest length of the function passed with it: SHA1 goes with
// SHA_DIGEST_LENGTH, SHA256 with SHA256_DIGEST_LENGTH.
std::string Digest(HashFn hash, size_t size, const std::string& data) {
  std::string out(size, '\0');
  hash(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
       reinterpret_cast<unsigned char*>(out.data()));
  return out;
}
std::string Sha1(const std::string& data) { return Digest(SHA1, SHA_DIGEST_LENGTH, data); }

// --- A DER writer of our own, so expectations do not come from the code under test. ---
std::string Tlv(uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  // DER demands the shortest length form: below 128 the length is one octet, up to 255 it is 81
  // nn, and above that 82 hh ll. A content of 300 octets gives 82 01 2c. The last form keeps only
  // the low 16 bits, so content must stay below 65536 octets.
  const size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += "\x81";
    out += static_cast<char>(n);
  } else {
    out += "\x82";
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xff);
  }
  return out + content;
}
// Takes two digits per octet, so "0101ff" gives three octets. The bound i + 1 < size drops a lone
// trailing digit without an error, so literals need an even number of digits. The result may hold
// zero octets, which is why it is built as a std::string and not as a C string.
std::string Hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// ASN.1 tags for PrintableString and UTF8String. The fixed name parts use the first; the tag of
// the common name depends on the characters in the domain, so callers pass it in.
constexpr uint8_t kPrintable = 0x13, kUtf8 = 0x0c;

// Wraps a single attribute in a SET of its own, as SET { SEQUENCE { OID, value } }. The calls nest
// from the inside out because an outer length can only be written once the inner content is
// complete.
std::string Rdn(std::string_view oid_hex, uint8_t tag, const std::string& value) {
  return Tlv(0x31, Tlv(0x30, Tlv(0x06, Hex(oid_hex)) + Tlv(tag, value)));
}
// The tests compare names octet by octet, so the order of these parts and their string tags matter
// as much as their text. A change to the generated subject has to be repeated here.
std::string ExpectedSubject(const std::string& domain, uint8_t cn_tag) {
  std::string rdns = Rdn("550406", kPrintable, "CN") + Rdn("550408", kPrintable, "Torhal") +
                     Rdn("550407", kPrintable, "Pelmar") + Rdn("55040a", kPrintable, "Corvane") +
                     Rdn("55040b", kPrintable, "LumiAgent Webhook");
  // An empty domain yields a subject without a common name, and cn_tag is then unused.
  if (!domain.empty()) rdns += Rdn("550403", cn_tag, domain);
  return Tlv(0x30, rdns);
}

// DER leaves out a field that has its default value, so a non-critical extension carries no flag
// at all instead of an explicit FALSE. The extension's own encoding then goes inside an OCTET
// STRING, tag 0x04.
std::string Ext(std::string_view oid_hex, bool critical, const std::string& value) {
  return Tlv(0x30, Tlv(0x06, Hex(oid_hex)) + (critical ? Hex("0101ff") : "") + Tlv(0x04, value));
}
const std::string kRootKeyUsage = Ext("551d0f", true, Hex("030202a4"));
const std::string kServerKeyUsage = Ext("551d0f", true, Hex("030205a0"));
const std::string kServerAuth = Ext("551d25", false, Hex("300a06082b06010505070301"));
const std::string kCaTrue = Ext("551d13", true, Hex("30030101ff"));
// An empty SEQUENCE: FALSE is the default for the CA flag, and DER does not write defaults. The
// extension itself is still present and critical.
const std::string kCaFalse = Ext("551d13", true, Hex("3000"));
// The identifier ends up in two nested OCTET STRINGs, one written here and one that Ext puts
// around the value of an extension.
std::string Ski(const std::string& id) { return Ext("551d0e", false, Tlv(0x04, id)); }
// Inside this SEQUENCE the identifier has the context tag 0x80 in place of 0x04, so Ski and Aki of
// the same id differ in their octets. San follows the same pattern with 0x82 for a DNS name.
std::string Aki(const std::string& id) { return Ext("551d23", false, Tlv(0x30, Tlv(0x80, id))); }
std::string San(const std::string& dns) { return Ext("551d11", false, Tlv(0x30, Tlv(0x82, dns))); }
// The extensions are the last field of the signed part, so the tests can match this block with
// ends_with. That fixes the order of the extensions and also shows that nothing follows them.
std::string Extensions(const std::string& exts) { return Tlv(0xa3, Tlv(0x30, exts)); }

// YYMMDDHHMMSSZ (UTCTime) or YYYYMMDDHHMMSSZ (GeneralizedTime) of the instant in UTC.
std::string TimeTlv(Time t) {
  // The conversion to UTC must come first, since a time in another zone could differ in hour, day
  // or even year, and the year picks the form below.
  const chronos::Civil c = t.UTC().ToCivil();
  // UTCTime has two year digits, read as 1950 to 2049; other years need GeneralizedTime.
  // 2049-12-31 23:00 becomes 491231230000Z with tag 0x17, and two hours later it is
  // 20500101010000Z with tag 0x18.
  const bool utc_time = c.year >= 1950 && c.year <= 2049;
  char buf[32];
  if (utc_time) {
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", c.year % 100, c.month, c.day,
                  c.hour, c.minute, c.second);
  } else {
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
  }
  return Tlv(utc_time ? 0x17 : 0x18, buf);
}

std::string SerialTlv(const pki::BigInt& serial) {
  std::string bytes = serial.ToBytes();
  // A DER INTEGER is signed, so a positive value whose top bit is set needs a zero octet in front:
  // the magnitude 80 is written 02 02 00 80. An empty magnitude becomes the single octet 00,
  // because an INTEGER may not be empty.
  if (bytes.empty() || (static_cast<uint8_t>(bytes[0]) & 0x80)) bytes.insert(0, 1, '\0');
  return Tlv(0x02, bytes);
}

bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The strict armour: label lines, 64-character base64 lines, a line feed after each line.
void ExpectArmour(const std::string& pem, const std::string& label) {
  const std::string begin = "-----BEGIN " + label + "-----\n";
  const std::string end = "-----END " + label + "-----\n";
  // An ASSERT in a helper leaves only the helper, and the calling test goes on. Both label checks
  // come before the body is cut out because the length arithmetic below relies on them.
  ASSERT_TRUE(pem.starts_with(begin)) << pem;
  ASSERT_TRUE(pem.ends_with(end)) << pem;
  const std::string body = pem.substr(begin.size(), pem.size() - begin.size() - end.size());
  ASSERT_FALSE(body.empty());
  EXPECT_FALSE(Contains(pem, "\r"));
  size_t at = 0;
  while (at < body.size()) {
    const size_t nl = body.find('\n', at);
    // The body keeps its final line feed, so the last line must also have one. This catches an END
    // label that is glued to the base64 text.
    ASSERT_NE(nl, std::string::npos);
    const size_t len = nl - at;
    if (nl + 1 < body.size()) {
      EXPECT_EQ(len, 64u);
    } else {
      // Only the last line may be short, and it may not be empty. The 121 octets of a private key
      // make 164 base64 characters, split into lines of 64, 64 and 36.
      EXPECT_GE(len, 1u);
      EXPECT_LE(len, 64u);
    }
    at = nl + 1;
  }
}

// The signed part up to the subject public key, as the profile fixes it.
void ExpectTbsHead(const pki::Certificate& cert, const std::string& issuer,
                   const std::string& subject, Time not_before, Time not_after) {
  // The serial number is random, so it is taken from the parsed certificate and encoded again; the
  // other parts are built from what the caller expects. The pieces stand in their DER order:
  // version, serial, signature algorithm, issuer, validity, subject.
  const std::string head = Hex("a003020102") + SerialTlv(cert.serial) +
                           Hex("300a06082a8648ce3d040302") + issuer +
                           Tlv(0x30, TimeTlv(not_before) + TimeTlv(not_after)) + subject;
  // The substr call below throws if the start lies past the end of the string, so a too short
  // value has to stop here.
  ASSERT_GT(cert.raw_tbs.size(), 4u);
  // A TBSCertificate of this size has a two-octet length: 30 82 hh ll.
  EXPECT_EQ(cert.raw_tbs.substr(4, head.size()), head);
  EXPECT_EQ(cert.signature_algorithm, pki::kOidEcdsaWithSha256);
  EXPECT_EQ(cert.version, 3);
  // Looks for the outer algorithm and the signature side by side in the whole certificate, whereas
  // the head above covers the copy inside the signed part. The zero octet opens the BIT STRING and
  // says that no bits are unused.
  EXPECT_TRUE(Contains(cert.raw, Hex("300a06082a8648ce3d040302") +
                                     Tlv(0x03, std::string(1, '\0') + cert.signature)));
  EXPECT_EQ(static_cast<uint8_t>(cert.signature[0]), 0x30);  // Ecdsa-Sig-Value
  EXPECT_LE(cert.serial.BitLength(), 128);
  EXPECT_FALSE(cert.serial.IsNegative());
}

// The lengths in this prefix are constants, so it fits only a 65-octet uncompressed P-256 point:
// 0x42 is 66, one octet for the unused bits plus the 65 of the point.
std::string Spki(const std::string& point) {
  return Hex("3059301306072a8648ce3d020106082a8648ce3d030107034200") + point;
}

void ExpectKeyValue(const CertData& data, const std::string& name) {
  SCOPED_TRACE(name);
  const std::string& pem = *data.at(name);
  ExpectArmour(pem, "PRIVATE KEY");
  // The sum is exact: 28 octets for the BEGIN line, 164 base64 characters with 3 line feeds, and
  // 26 octets for the END line.
  EXPECT_EQ(pem.size(), 221u);
  const std::string der = pki::DecodePem(pem)->bytes;
  // The length is fixed because scalar and point have full width: 6 octets of header, 33 for the
  // scalar with its length octet, 17 for the curve and the point's header, and 65 for the point. A
  // scalar stripped of leading zeros would fail here.
  ASSERT_EQ(der.size(), 121u);
  const pki::PrivateKey key = KeyAt(data, name);
  // The hex prefix already ends with the tag 04, so substr(1) drops the tag that Tlv writes and
  // keeps the length octet and the scalar.
  EXPECT_EQ(der, Hex("307702010104") + Tlv(0x04, key.scalar()).substr(1) +
                     Hex("a00a06082a8648ce3d030107a144034200") + key.public_point());
}

class GenerateTest : public testutil::CertsFixture {};

TEST_F(GenerateTest, ProfileOfAPairMadeInOneCall) {
  const std::string domain = "lumiagent-webhook.lumiagent.svc";
  Certs certs = NewCerts(domain, kT0);
  certs.RootCertExpiry = 100 * kHour;
  certs.ServerCertExpiry = 50 * kHour;
  // An errors::Error is true when it holds a failure, so success is the false value.
  ASSERT_FALSE(certs.ValidateCerts());
  // Compares the complete list, so an added, missing or reordered message fails the test. The
  // order also shows that the root is finished before the server certificate is begun.
  EXPECT_EQ(
      sink_->Messages(),
      (std::vector<std::string>{"No root certificates found, creating",
                                "generating root certificate", "root certificate generated",
                                "generating server certificate", "server certificate generated"}));
  for (const auto& e : sink_->entries()) EXPECT_TRUE(e.pairs.empty()) << e.message;

  ExpectArmour(*certs.Data.at("ca.crt"), "CERTIFICATE");
  ExpectArmour(*certs.Data.at("tls.crt"), "CERTIFICATE");
  ExpectKeyValue(certs.Data, "ca.key");
  ExpectKeyValue(certs.Data, "tls.key");

  // Root and server share this one subject, because both names are built from the same domain.
  const std::string subject = ExpectedSubject(domain, kPrintable);
  const pki::Certificate root = CertAt(certs.Data, "ca.crt");
  const pki::PrivateKey root_key = KeyAt(certs.Data, "ca.key");
  {
    SCOPED_TRACE("root");
    ExpectTbsHead(root, subject, subject, kT0, kT0.Add(100 * kHour));
    EXPECT_TRUE(Contains(root.raw_tbs, Spki(root_key.public_point())));
    const std::string ski = Sha1(root_key.public_point());
    EXPECT_TRUE(
        root.raw_tbs.ends_with(Extensions(kRootKeyUsage + kServerAuth + kCaTrue + Ski(ski))));
    EXPECT_FALSE(pki::CheckSignature(root, root_key.public_key()));
  }
  const pki::Certificate server = CertAt(certs.Data, "tls.crt");
  const pki::PrivateKey server_key = KeyAt(certs.Data, "tls.key");
  {
    SCOPED_TRACE("server");
    // Issuer and subject are the same octets, so there is no authority key identifier.
    ExpectTbsHead(server, subject, subject, kT0, kT0.Add(50 * kHour));
    EXPECT_TRUE(Contains(server.raw_tbs, Spki(server_key.public_point())));
    EXPECT_TRUE(server.raw_tbs.ends_with(
        Extensions(kServerKeyUsage + kServerAuth + kCaFalse + San(domain))));
    EXPECT_FALSE(pki::CheckSignature(server, root_key.public_key()));
  }
  EXPECT_NE(root_key.scalar(), server_key.scalar());
  EXPECT_NE(root.serial, server.serial);
  // The entry exists but has no value: at() would throw if the key were absent. A new root with no
  // predecessor is recorded this way.
  EXPECT_EQ(certs.Data.at("ca.crt.old"), std::nullopt);
}

TEST_F(GenerateTest, ValidityTimes) {
  struct Case {
    std::string name;
    Time now;
    Duration root, server;
    Duration root_after, server_after;  // expected written-back fields
    Time root_nb, root_na, server_na;   // expected, before cutting to seconds
  };
  // One nanosecond short of the next second, in a zone 19800 seconds ahead of UTC. The expected
  // start is still kT0, so the fraction must be cut off and not rounded, and the zone must not
  // shift the encoded time.
  const Time fraction = Time::FromUnix(1700000000, 999999999).In(5 * 3600 + 1800);
  // One hour before 2050, so both certificates start with a UTCTime and end with a
  // GeneralizedTime: the server ends at exactly 2050-01-01 00:00 and the root an hour later.
  const Time y2049 = Time::FromCivil({2049, 12, 31, 23, 0, 0, 0});
  // A zero duration is replaced by 8760 h (365 days) for the root and 168 h (7 days) for the
  // server, and the field is updated to match. A negative duration is not replaced, which gives a
  // certificate that ends before it starts.
  const Case cases[] = {
      {"fraction in +05:30", fraction, kHour, 90 * chronos::kSecond, kHour, 90 * chronos::kSecond,
       kT0, kT0.Add(kHour), kT0.Add(90 * chronos::kSecond)},
      {"negative validity", kT0, -2 * kHour, -kHour, -2 * kHour, -kHour, kT0, kT0.Add(-2 * kHour),
       kT0.Add(-kHour)},
      {"zero selects the defaults", kT0, Duration(0), Duration(0), 8760 * kHour, 168 * kHour, kT0,
       kT0.Add(365 * 24 * kHour), kT0.Add(7 * 24 * kHour)},
      {"UTCTime then GeneralizedTime", y2049, 2 * kHour, kHour, 2 * kHour, kHour, y2049,
       y2049.Add(2 * kHour), y2049.Add(kHour)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Certs certs = NewCerts("svc.test", c.now);
    certs.RootCertExpiry = c.root;
    certs.ServerCertExpiry = c.server;
    ASSERT_FALSE(certs.ValidateCerts());
    EXPECT_EQ(certs.RootCertExpiry, c.root_after);
    EXPECT_EQ(certs.ServerCertExpiry, c.server_after);
    const pki::Certificate root = CertAt(certs.Data, "ca.crt");
    const pki::Certificate server = CertAt(certs.Data, "tls.crt");
    const std::string subject = ExpectedSubject("svc.test", kPrintable);
    ExpectTbsHead(root, subject, subject, c.root_nb, c.root_na);
    ExpectTbsHead(server, subject, subject, c.root_nb, c.server_na);
    EXPECT_EQ(root.not_before, c.root_nb.TruncateToSecond());
    // The difference is exact even for the start with a fraction, because start and end lose the
    // same fraction when they are cut to whole seconds.
    EXPECT_EQ(root.not_after.Sub(root.not_before), c.root_after);
    EXPECT_EQ(server.not_after.Sub(server.not_before), c.server_after);
  }
}

TEST_F(GenerateTest, DomainForms) {
  struct Case {
    std::string domain;
    // PrintableString has no asterisk or underscore, so one such character moves the common name
    // to UTF8String. The punctuation in the last row is all within the PrintableString set.
    uint8_t cn_tag;
  } cases[] = {
      {"", 0},
      {"*.svc.test", kUtf8},
      {"my_svc.test", kUtf8},
      {"a-b.c'(x)+,/:=?", kPrintable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    Certs certs = NewCerts(c.domain, kT0);
    ASSERT_FALSE(certs.ValidateCerts());
    const std::string subject = ExpectedSubject(c.domain, c.cn_tag);
    const pki::Certificate root = CertAt(certs.Data, "ca.crt");
    const pki::Certificate server = CertAt(certs.Data, "tls.crt");
    EXPECT_EQ(root.raw_subject, subject);
    EXPECT_EQ(server.raw_subject, subject);
    EXPECT_EQ(server.raw_issuer, subject);
    EXPECT_TRUE(server.raw_tbs.ends_with(San(c.domain))) << "dNSName holds the domain as given";
    EXPECT_EQ(server.dns_names, std::vector<std::string>{c.domain});
  }
}

TEST_F(GenerateTest, NonAsciiDomainMakesTheRootButNotTheServer) {
  // The literal is split because a hex escape takes in as many hex digits as follow it: written in
  // one piece, \xbc would also swallow the c of "cher".
  const std::string domain =
      "b\xc3\xbc"
      "cher.svc";  // "bücher.svc"
  Certs certs = NewCerts(domain, kT0);
  errors::Error done = certs.ValidateCerts();
  ASSERT_TRUE(done);
  EXPECT_TRUE(done.Message().starts_with("failed to generate server certificate: x509: "))
      << done.Message();
  EXPECT_EQ(sink_->Messages(),
            (std::vector<std::string>{"No root certificates found, creating",
                                      "generating root certificate", "root certificate generated",
                                      "generating server certificate"}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : certs.Data) keys.push_back(k);
  // The root carries the domain only in its subject, where UTF8String can hold it. The server also
  // needs it as a DNS name, which is limited to ASCII, so encoding fails there. By then the root
  // and the new server key are already stored.
  EXPECT_EQ(keys, (std::vector<std::string>{"ca.crt", "ca.crt.old", "ca.key", "tls.key"}));
  EXPECT_EQ(CertAt(certs.Data, "ca.crt").raw_subject, ExpectedSubject(domain, kUtf8));
  // The default is written back before the encoding is tried, so it stays in the record although
  // no server certificate was made.
  EXPECT_EQ(certs.ServerCertExpiry, 168 * kHour);
}

TEST_F(GenerateTest, InvalidUtf8DomainFailsTheRootEncoding) {
  // The octet ff cannot occur in UTF-8, so not even the UTF8String fallback can hold this domain
  // and the root already fails.
  Certs certs = NewCerts("svc\xff.test", kT0);
  errors::Error done = certs.ValidateCerts();
  ASSERT_TRUE(done);
  EXPECT_TRUE(done.Message().starts_with("failed to generate root certificate: x509: "))
      << done.Message();
  std::vector<std::string> keys;
  for (const auto& [k, v] : certs.Data) keys.push_back(k);
  EXPECT_EQ(keys, std::vector<std::string>{"ca.key"});
  // Checked with ASSERT because the next line dereferences RootCert. The record then holds a root
  // that was filled in but never encoded, so the presence of RootCert alone does not mean that it
  // is usable.
  ASSERT_TRUE(certs.RootPrivateKey && certs.RootCert);
  EXPECT_FALSE(certs.RootCert->IsParsed());
  EXPECT_EQ(certs.RootCertExpiry, 8760 * kHour);
  // Still zero, because the failure at the root ends the call before the server step sets its
  // default.
  EXPECT_EQ(certs.ServerCertExpiry, Duration(0));
  EXPECT_EQ(sink_->Messages().back(), "generating root certificate");
}

TEST_F(GenerateTest, ServerUnderAKeptRoot) {
  const CertData old_set = MakeSet("old.svc", kT0, 100 * kHour, 50 * kHour);
  const pki::Certificate root = CertAt(old_set, "ca.crt");
  const std::string ski = Sha1(KeyAt(old_set, "ca.key").public_point());
  struct Case {
    std::string domain;
    bool aki;
  } cases[] = {{"new.svc", true}, {"old.svc", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    CertData src = old_set;
    // Removing just the server certificate forces a new one while the root and its key stay
    // usable.
    src.erase("tls.crt");
    Certs certs = NewCerts(c.domain, kT0.Add(kHour));
    certs.SrcData = src;
    ASSERT_FALSE(certs.ValidateCerts());
    const pki::Certificate server = CertAt(certs.Data, "tls.crt");
    // ServerCertExpiry was left at zero, so the default of 168 h counts from the new time. The
    // server thus ends at kT0 + 169 h, past the root's end at kT0 + 100 h: the period is not
    // shortened to fit the root.
    ExpectTbsHead(server, root.raw_subject, ExpectedSubject(c.domain, kPrintable), kT0.Add(kHour),
                  kT0.Add(kHour + 168 * kHour));
    // The authority key identifier appears only when issuer and subject differ. For new.svc it
    // equals the SHA-1 of the root's public point; for old.svc the names match and it is left out.
    EXPECT_TRUE(server.raw_tbs.ends_with(Extensions(kServerKeyUsage + kServerAuth + kCaFalse +
                                                    (c.aki ? Aki(ski) : "") + San(c.domain))));
    EXPECT_FALSE(pki::CheckSignature(server, *root.public_key));
    EXPECT_EQ(certs.Data.at("ca.crt"), old_set.at("ca.crt"));
    EXPECT_EQ(certs.Data.at("ca.crt.old"), old_set.at("ca.crt.old"));
  }
}

TEST_F(GenerateTest, KeptRootOnALargerCurveStillSignsWithSha256) {
  // Roots made elsewhere may sit on P-384 or P-521; what we sign keeps the one profile.
  for (const char* curve : {"secp384r1", "secp521r1"}) {
    SCOPED_TRACE(curve);
    pki::testutil::TempDir dir;
    ASSERT_TRUE(pki::testutil::OpenSsl(std::string("ecparam -genkey -noout -name ") + curve +
                                       " -out " + dir / "ca.key"));
    ASSERT_TRUE(pki::testutil::OpenSsl("req -x509 -new -key " + dir / "ca.key" +
                                       " -subj /O=Elsewhere/CN=root.example -days 30 -out " +
                                       dir / "ca.crt"));
    // The openssl command starts the root's 30 days at the real clock, so the fixed kT0 would lie
    // outside its validity.
    Certs certs = NewCerts("svc.test", Time::Now());
    certs.SrcData = CertData{{"ca.crt", pki::testutil::ReadFile(dir / "ca.crt")},
                             {"ca.key", pki::testutil::ReadFile(dir / "ca.key")}};
    errors::Error done = certs.ValidateCerts();
    ASSERT_FALSE(done) << done.Message();
    // This being the first message shows that the foreign root was accepted; otherwise the log
    // would open with the creation of a root.
    EXPECT_EQ(sink_->Messages().front(), "No server certificates found, creating");

    const pki::Certificate root = CertAt(certs.Data, "ca.crt");
    const pki::Certificate server = CertAt(certs.Data, "tls.crt");
    ASSERT_TRUE(root.public_key && server.IsParsed());
    EXPECT_EQ(server.signature_algorithm, pki::kOidEcdsaWithSha256);
    // The identifier inside the signed part as well as outside it.
    EXPECT_TRUE(Contains(server.raw_tbs, Hex("300a06082a8648ce3d040302")));
    EXPECT_TRUE(pki::VerifyDigest(
        *root.public_key, Digest(SHA256, SHA256_DIGEST_LENGTH, server.raw_tbs), server.signature));
    // The counter-check: a signature made with a hash matched to the larger curve would pass here
    // and fail above.
    EXPECT_FALSE(pki::VerifyDigest(
        *root.public_key, Digest(SHA384, SHA384_DIGEST_LENGTH, server.raw_tbs), server.signature));
    // And OpenSSL agrees: the names differ, so it builds the chain the usual way.
    pki::testutil::WriteFile(dir / "tls.crt", *certs.Data.at("tls.crt"));
    EXPECT_TRUE(pki::testutil::OpenSsl("verify -CAfile " + dir / "ca.crt" + " " + dir / "tls.crt"));
  }
}

TEST_F(GenerateTest, RootEndingInTheYear9999IsReadBackAndKept) {
  // Adding 24 h lands on 9999-12-31 23:59:59, the last second that a four-digit year can express.
  const Time start = Time::FromCivil({9999, 12, 30, 23, 59, 59, 0});
  const Time end = Time::FromCivil({9999, 12, 31, 23, 59, 59, 0});
  CertData src = MakeSet("svc.test", start, 24 * kHour, kHour);
  EXPECT_TRUE(CertAt(src, "ca.crt").raw_tbs.find(Tlv(0x18, "99991231235959Z")) !=
              std::string::npos);
  // Without its key the server pair is incomplete and gets made again, which makes the code read
  // the stored root back first.
  src.erase("tls.key");

  const Time later = start.Add(kHour);
  Certs certs = NewCerts("svc.test", later);
  // Has to be set, since the default of 168 h would run into the year 10000 and fail the encoding.
  certs.ServerCertExpiry = kHour;
  certs.SrcData = src;
  ASSERT_FALSE(certs.ValidateCerts());
  EXPECT_EQ(sink_->Messages().front(), "No server certificates found, creating");
  ASSERT_TRUE(certs.RootCert && certs.RootCert->IsParsed());
  EXPECT_EQ(certs.RootCert->not_after, end);
  const pki::Certificate server = CertAt(certs.Data, "tls.crt");
  EXPECT_EQ(server.not_after, later.Add(kHour));
  EXPECT_TRUE(Contains(server.raw_tbs, Tlv(0x30, TimeTlv(later) + TimeTlv(later.Add(kHour)))));
}

TEST_F(GenerateTest, ValidityBeyondTheYear9999FailsTheEncoding) {
  // Certificates carry the years 1 to 9999; what would end later is refused, not stored
  // unreadable. The default 168 h from 9999-12-30 ends in the year 10000.
  Certs certs = NewCerts("svc.test", Time::FromCivil({9999, 12, 30, 0, 0, 0, 0}));
  // Ends the root at 01:00 on the same day, so the root succeeds and the failure comes from the
  // server's default period alone.
  certs.RootCertExpiry = kHour;
  errors::Error done = certs.ValidateCerts();
  ASSERT_TRUE(done);
  EXPECT_TRUE(done.Message().starts_with("failed to generate server certificate: x509: "))
      << done.Message();
  EXPECT_FALSE(certs.Data.contains("tls.crt"));
  EXPECT_TRUE(certs.Data.contains("tls.key"));

  // The same for a root, and for a negative period reaching back before the year 1.
  struct Case {
    Time now;
    Duration root;
  } cases[] = {{Time::FromCivil({9999, 12, 31, 0, 0, 0, 0}), 24 * kHour},
               {Time::FromCivil({1, 1, 1, 1, 0, 0, 0}), -2 * kHour}};
  // The first case ends at exactly 10000-01-01 00:00, one second too late. The second goes from
  // 01:00 on the first day of year 1 back to 23:00 on the day before, in year 0.
  for (const Case& c : cases) {
    Certs root = NewCerts("svc.test", c.now);
    root.RootCertExpiry = c.root;
    errors::Error failed = root.ValidateCerts();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed.Message().starts_with("failed to generate root certificate: "))
        << failed.Message();
    EXPECT_FALSE(root.Data.contains("ca.crt"));
  }
}

// Passes reads through to the system source, recording their sizes, and fails read `fail_at`.
class ScriptedRandom : public pki::RandomSource {
 public:
  // Reads are counted from zero, so -1 matches none of them and the object only records.
  explicit ScriptedRandom(int fail_at) : fail_at_(fail_at) {}
  errors::Error Read(std::span<uint8_t> out) override {
    // The size is recorded before the check, so size() - 1 is the index of the current read, and a
    // failing read is listed too.
    sizes.push_back(out.size());
    if (static_cast<int>(sizes.size()) - 1 == fail_at_) return failure;
    return pki::SystemRandom().Read(out);
  }
  std::vector<size_t> sizes;
  // Kept as a member so that a test can look for this very error in the chain that ValidateCerts
  // returns.
  const errors::Error failure = errors::New("entropy source unplugged");

 private:
  int fail_at_;
};

TEST_F(GenerateTest, RandomSourceFailures) {
  // Learn where the six draws fall: a serial number reads 16 octets; the key comes before it
  // and the signature's nonce right after it.
  std::vector<size_t> sizes;
  {
    ScriptedRandom recorder(-1);
    pki::ScopedRandomSource scoped(recorder);
    Certs certs = NewCerts("svc.test", kT0);
    ASSERT_FALSE(certs.ValidateCerts());
    // Copied out because the recorder ends with this block.
    sizes = recorder.sizes;
  }
  std::vector<int> serial_reads;
  for (size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] == 16) serial_reads.push_back(static_cast<int>(i));
  }
  // These checks guard the indexing below. With six reads, and a key, a serial number and a nonce
  // drawn in turn for root and server, the serial numbers are reads 1 and 4.
  ASSERT_EQ(sizes.size(), 6u);
  ASSERT_EQ(serial_reads.size(), 2u);
  ASSERT_GT(serial_reads[0], 0);

  struct Case {
    std::string name;
    int fail_at;
    std::string context;
    std::vector<std::string> keys;  // entries of Data afterwards
    bool root_key, root_cert;
    Duration server_expiry;  // defaults are written once the serial number is drawn
  };
  // The rows follow the order of the draws, so the record fills up from row to row. A key is
  // stored before its serial number is drawn, RootCert is set after the serial number but before
  // signing, and an entry for a certificate appears only once it is signed.
  const Case cases[] = {
      {"root key", 0, "failed to generate server private key", {}, false, false, Duration(0)},
      {"root serial",
       serial_reads[0],
       "failed to generate serial number for root certificate",
       {"ca.key"},
       true,
       false,
       Duration(0)},
      {"root signature nonce",
       serial_reads[0] + 1,
       "failed to generate root certificate: x509: signing failed",
       {"ca.key"},
       true,
       true,
       Duration(0)},
      {"server key",
       serial_reads[0] + 2,
       "failed to generate server private key",
       {"ca.crt", "ca.crt.old", "ca.key"},
       true,
       true,
       Duration(0)},
      {"server serial",
       serial_reads[1],
       "failed to generate serial number for server certificate",
       {"ca.crt", "ca.crt.old", "ca.key", "tls.key"},
       true,
       true,
       Duration(0)},
      {"server signature nonce",
       serial_reads[1] + 1,
       "failed to generate server certificate: x509: signing failed",
       {"ca.crt", "ca.crt.old", "ca.key", "tls.key"},
       true,
       true,
       7 * 24 * kHour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRandom random(c.fail_at);
    pki::ScopedRandomSource scoped(random);
    Certs certs = NewCerts("svc.test", kT0);
    errors::Error done = certs.ValidateCerts();
    ASSERT_TRUE(done);
    EXPECT_EQ(done.Message(), c.context + ": entropy source unplugged");
    // Wrapping adds text in front but keeps the cause, so callers can still test for the original
    // error.
    EXPECT_TRUE(errors::Is(done, random.failure));
    std::vector<std::string> keys;
    for (const auto& [k, v] : certs.Data) keys.push_back(k);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(certs.RootPrivateKey.has_value(), c.root_key);
    EXPECT_EQ(certs.RootCert.has_value(), c.root_cert);
    // Defaults are written only once the serial number is drawn.
    EXPECT_EQ(certs.RootCertExpiry, c.root_cert ? 8760 * kHour : Duration(0));
    EXPECT_EQ(certs.ServerCertExpiry, c.server_expiry);
  }
}

TEST_F(GenerateTest, SerialBoundAndFreshMaterialEachTime) {
  Init();
  Init();  // start-up may run more than once in tests; the bound stays
  // This agrees with the 16 octets read for a serial number and with the limit of 128 bits checked
  // in ExpectTbsHead.
  EXPECT_EQ(SerialNumberLimit(), pki::BigInt::PowerOfTwo(128));
  const CertData a = MakeSet("svc.test", kT0, kHour, kHour);
  const CertData b = MakeSet("svc.test", kT0, kHour, kHour);
  // Both sets have the same domain, time and periods, so a difference in keys or serial numbers
  // can come only from the random source.
  for (const char* k : {"ca.key", "tls.key"}) EXPECT_NE(a.at(k), b.at(k)) << k;
  EXPECT_NE(CertAt(a, "ca.crt").serial, CertAt(b, "ca.crt").serial);
  EXPECT_NE(CertAt(a, "tls.crt").serial, CertAt(b, "tls.crt").serial);
}

}  // namespace
}  // namespace webhookcerts
