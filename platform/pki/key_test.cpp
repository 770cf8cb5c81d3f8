/*
 * Tests key generation, parsing, encoding and ECDSA, along with the random draws and big integers
 * of the same package. Results are held against OpenSSL in three ways: its command-line tool, its
 * DER encoders and its verifier running in the default library context. Tests of randomness
 * install a scripted, repeating or failing source through a scoped guard, which puts the former
 * source back at the end of its block. Malformed keys are built field by field, so that each one
 * breaks a chosen rule.
 */
#include "platform/pki/key.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/pki/bigint.h"
#include "platform/pki/der_internal.h"
#include "platform/pki/hash_internal.h"
#include "platform/pki/test_util.h"

namespace pki {
namespace {

using namespace std::string_literals;
using testutil::FailingRandom;
using testutil::OpenSsl;
using testutil::ReadFile;
using testutil::RepeatingRandom;
using testutil::ScriptedRandom;
using testutil::TempDir;

// The order n of P-256 in 32 big-endian octets, the smallest scalar that is too large. The s
// suffix keeps the zero octets, at which a plain C string would end.
const std::string kP256Order =
    "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff"
    "\xbc\xe6\xfa\xad\xa7\x17\x9e\x84\xf3\xb9\xca\xc2\xfc\x63\x25\x51"s;

// Flips the lowest bit of Y. For a given X the curve holds only Y and p - Y, so the neighbour of a
// random point's Y is in practice not on it. The point must not be empty.
std::string OffCurve(std::string point) {
  point.back() ^= 1;
  return point;
}

// An ECPrivateKey built field by field, for the cases OpenSSL would never write.
std::string Sec1(int64_t version, std::string_view scalar, const char* curve_oid,
                 std::string_view point = {}, std::string_view trailer = {}) {
  der::Builder b;
  b.Add(der::kSequence, [&](der::Builder& s) {
    s.AddSmallInteger(version);
    s.AddElement(der::kOctetString, scalar);
    // A null OID leaves out the [0] field altogether, as an empty point does with [1], which gives
    // the forms with optional fields missing.
    if (curve_oid) s.Add(der::ContextTag(0, true), [&](der::Builder& p) { p.AddOid(curve_oid); });
    if (!point.empty()) {
      s.Add(der::ContextTag(1, true), [&](der::Builder& p) { p.AddBitString(point); });
    }
  });
  // The trailer goes after the finished SEQUENCE, so its octets are outside the length in the
  // header.
  return b.bytes() + std::string(trailer);
}

TEST(PrivateKey, GeneratesAndMarshalsTheP256Form) {
  auto key = PrivateKey::Generate();
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // key that holds a value.
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_EQ(key->curve(), Curve::kP256);
  EXPECT_EQ(key->public_point().size(), 65u);
  EXPECT_EQ(key->public_point()[0], '\x04');
  auto der = MarshalECPrivateKey(*key);
  ASSERT_TRUE(der);
  ASSERT_EQ(der->size(), 121u);
  // The offsets follow the layout: 7 octets of header, version and OCTET STRING tag, the scalar at
  // 7 to 38, 14 octets with the curve OID and the [1] tag, 3 of BIT STRING header, and the point
  // from 56 to 120.
  EXPECT_EQ(der->substr(0, 7), "\x30\x77\x02\x01\x01\x04\x20"s);
  EXPECT_EQ(der->substr(7, 32), key->scalar());
  EXPECT_EQ(der->substr(39, 14), "\xa0\x0a\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\xa1\x44"s);
  EXPECT_EQ(der->substr(53, 3), "\x03\x42\x00"s);
  EXPECT_EQ(der->substr(56), key->public_point());

  auto back = ParseECPrivateKey(*der);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->scalar(), key->scalar());
  EXPECT_TRUE(back->SamePublicKey(key->public_key()));

  // OpenSSL reads it and finds the public point consistent with the scalar.
  TempDir dir;
  testutil::WriteFile(dir / "k.der", *der);
  EXPECT_TRUE(OpenSsl("ec -inform DER -in " + dir / "k.der" + " -check -noout"));

  // A second key guards against a generator that returns a fixed key; two random scalars would
  // collide with a chance of about 1 in 2^256.
  auto other = PrivateKey::Generate();
  ASSERT_TRUE(other);
  EXPECT_NE(other->scalar(), key->scalar());
  EXPECT_FALSE(other->SamePublicKey(key->public_key()));
}

TEST(PrivateKey, DrawsFromTheRandomSource) {
  {
    FailingRandom failing("entropy gone");
    // The source is declared before its guard, so the guard is destroyed first and the installed
    // source does not outlive its object.
    ScopedRandomSource guard(failing);
    auto key = PrivateKey::Generate();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), failing.err_);  // unchanged, so callers can wrap it
    EXPECT_EQ(key.error().Message(), "entropy gone");
  }
  // OpenSSL's generation reads nothing but the source: the same octets make the same key.
  std::string scalars[2];
  for (std::string& scalar : scalars) {
    // A new source for each pass, so both generations start from the same state.
    RepeatingRandom stuck('\x5a');
    ScopedRandomSource guard(stuck);
    auto key = PrivateKey::Generate();
    ASSERT_TRUE(key) << key.error().Message();
    // Shows that OpenSSL really asked this source and did not fall back on one of its own.
    EXPECT_GT(stuck.calls, 0);
    scalar = key->scalar();
  }
  EXPECT_EQ(scalars[0], scalars[1]);
  {
    // Stuck at zero: an error rather than OpenSSL drawing again for ever.
    RepeatingRandom zeros('\0');
    ScopedRandomSource guard(zeros);
    auto key = PrivateKey::Generate();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().Message(), "crypto/rand: the random source gave only zero octets");
  }
  auto after = PrivateKey::Generate();  // the system source is back
  ASSERT_TRUE(after);
  EXPECT_NE(after->scalar(), scalars[0]);
}

// The DER that OpenSSL's own encoders write for the same key, as our encodings' reference.
std::string OpenSslDer(int (*encode)(const EVP_PKEY*, unsigned char**), const PrivateKey& key) {
  // Starting from null makes the encoder allocate the buffer, which then has to be released with
  // OPENSSL_free. An encoder error gives an empty string, which cannot equal a real encoding.
  unsigned char* out = nullptr;
  const int size = encode(key.pkey(), &out);
  std::string der = size > 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
  OPENSSL_free(out);
  return der;
}

TEST(PrivateKey, EncodingsAreOpenSslEncoders) {
  // The sizes matter as well as the curves: the P-256 private key has 119 content octets and a
  // one-octet length, while P-384 has 164 and needs the longer form 81 a4.
  for (Curve curve : {Curve::kP224, Curve::kP256, Curve::kP384, Curve::kP521}) {
    SCOPED_TRACE(std::string(CurveName(curve)));
    auto key = PrivateKey::Generate(curve);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->public_key().spki, OpenSslDer(i2d_PUBKEY, *key));
    EXPECT_EQ(MarshalECPrivateKey(*key), OpenSslDer(i2d_PrivateKey, *key));
  }
}

TEST(PrivateKey, CopiesStayUsableAlone) {
  auto key = PrivateKey::Generate();
  ASSERT_TRUE(key);
  PrivateKey copy;
  {
    PrivateKey temp = *key;
    // temp ends with this block, so copy must keep the shared state alive by itself.
    copy = temp;
  }
  PrivateKey moved = std::move(*key);
  // Reading the moved-from key is intended: the move leaves it empty, and marshalling it below
  // must give an error.
  EXPECT_TRUE(key->empty());
  EXPECT_EQ(copy.scalar(), moved.scalar());
  // The OpenSSL key belongs to the state, not to the handle that made it, so the copy still
  // reaches it.
  ASSERT_NE(copy.pkey(), nullptr);
  EXPECT_FALSE(MarshalECPrivateKey(*key));  // empty key
  EXPECT_TRUE(MarshalECPrivateKey(copy));
}

TEST(PrivateKey, CopiesSignFromManyThreadsAtOnce) {
  // A parsed key builds its one OpenSSL key on first use, here from eight threads at once,
  // while each thread also makes keys of its own.
  auto made = PrivateKey::Generate();
  ASSERT_TRUE(made);
  // The trip through DER is what drops the OpenSSL key. The generated key already carries one and
  // would not exercise the build on first use.
  auto parsed = ParseECPrivateKey(*MarshalECPrivateKey(*made));
  ASSERT_TRUE(parsed);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The key is captured by value, so eight handles refer to one state and compete for its
    // once-guard. Each thread signs a digest of its own.
    threads.emplace_back([&good, key = *parsed, i] {
      const std::string digest = Sha256(std::to_string(i));
      auto sig = SignDigest(key, digest);
      auto own = PrivateKey::Generate();
      // The threads only count successes in an atomic, and the assertion is made after the join on
      // the test's own thread.
      if (sig && VerifyDigest(key.public_key(), digest, *sig) && own &&
          own->scalar() != key.scalar()) {
        ++good;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), 8);
}

TEST(ParseECPrivateKey, ReadsOpenSslKeysOnEveryCurve) {
  TempDir dir;
  for (const auto& [name, curve] :
       {std::pair{"secp224r1", Curve::kP224}, std::pair{"prime256v1", Curve::kP256},
        std::pair{"secp384r1", Curve::kP384}, std::pair{"secp521r1", Curve::kP521}}) {
    // The curve's name also serves as the file name, so the keys do not overwrite each other.
    const std::string path = dir / (std::string(name) + ".der");
    ASSERT_TRUE(OpenSsl("ecparam -name " + std::string(name) +
                        " -genkey -noout -outform DER -out " + path));
    const std::string der = ReadFile(path);
    auto key = ParseECPrivateKey(der);
    ASSERT_TRUE(key) << name << ": " << key.error().Message();
    EXPECT_EQ(key->curve(), curve);
    // The derived point equals the one OpenSSL stored at the end of the structure.
    EXPECT_TRUE(der.ends_with(key->public_point())) << name;
    auto again = MarshalECPrivateKey(*key);
    ASSERT_TRUE(again);
    // Reading and writing again must give back the tool's file octet for octet, which covers the
    // padding of the scalar and both optional fields.
    EXPECT_EQ(*again, der) << name;
  }
}

TEST(ParseECPrivateKey, RefusesOtherFormsWithAReason) {
  TempDir dir;
  ASSERT_TRUE(
      OpenSsl("ecparam -name prime256v1 -genkey -noout -outform DER -out " + dir / "ec.der"));
  ASSERT_TRUE(OpenSsl("pkcs8 -topk8 -nocrypt -inform DER -in " + dir / "ec.der" +
                      " -outform DER -out " + dir / "p8.der"));
  // The first form is for tools that need -traditional to write PKCS #1. A tool that does not know
  // the option fails, and the plain command is tried instead.
  ASSERT_TRUE(OpenSsl("genrsa -traditional -out " + dir / "rsa.pem" + " 1024") ||
              OpenSsl("genrsa -out " + dir / "rsa.pem" + " 1024"));
  // Converts to binary DER, since the parser under test does not read PEM.
  ASSERT_TRUE(
      OpenSsl("rsa -in " + dir / "rsa.pem" + " -traditional -outform DER -out " + dir / "rsa.der"));
  auto good = PrivateKey::Generate();
  ASSERT_TRUE(good);
  const std::string scalar = good->scalar();
  const std::string point = good->public_point();
  const char* p256 = "1.2.840.10045.3.1.7";

  // Apart from the two foreign formats and the two inputs that are no SEQUENCE, each failing case
  // breaks one rule in a structure that is otherwise well formed, so the expected text shows which
  // check refused it. Version 0 here is followed by an OCTET STRING, so it passes the tests for
  // PKCS #8 and PKCS #1 and is reported as an unknown version.
  const struct {
    const char* name;
    std::string der;
    const char* error;  // substring; null: parses
  } cases[] = {
      {"PKCS #8", ReadFile(dir / "p8.der"), "PKCS #8"},
      {"PKCS #1", ReadFile(dir / "rsa.der"), "PKCS #1"},
      {"no public key", Sec1(1, scalar, p256), nullptr},
      {"short scalar", Sec1(1, "\x05", p256), nullptr},
      {"version 0", Sec1(0, scalar, p256, point), "unknown version 0"},
      {"version 2", Sec1(2, scalar, p256, point), "unknown version 2"},
      {"no parameters", Sec1(1, scalar, nullptr, point), "no named curve"},
      {"unknown curve", Sec1(1, scalar, "1.3.132.0.10", point), "unsupported elliptic curve"},
      {"private equals order", Sec1(1, kP256Order, p256), "not below the curve's order"},
      {"private zero", Sec1(1, std::string(32, '\0'), p256), "zero"},
      {"public key off the curve", Sec1(1, scalar, p256, OffCurve(point)),
       "not a point on the curve"},
      {"trailing bytes", Sec1(1, scalar, p256, point, "\x00"s), "trailing data"},
      {"not DER", "\x30\x80"s, "not a DER SEQUENCE"},
      {"empty", "", "not a DER SEQUENCE"},
  };
  for (const auto& c : cases) {
    auto key = ParseECPrivateKey(c.der);
    if (c.error == nullptr) {
      EXPECT_TRUE(key) << c.name << ": " << key.error().Message();
      // The short scalar belongs to this group: a single octet 05 is accepted and padded to 32
      // octets.
      continue;
    }
    ASSERT_FALSE(key) << c.name;
    EXPECT_NE(key.error().Message().find(c.error), std::string::npos)
        << c.name << ": " << key.error().Message();
    EXPECT_TRUE(key.error().Message().starts_with("x509: ")) << c.name;
  }
  // Explicit curve parameters (a SEQUENCE instead of an OID) are refused as well.
  der::Builder b;
  b.Add(der::kSequence, [&](der::Builder& s) {
    s.AddSmallInteger(1).AddElement(der::kOctetString, scalar);
    // An empty SEQUENCE is enough, because the parser expects an OID tag at this place.
    s.Add(der::ContextTag(0, true), [](der::Builder& p) { p.AddElement(der::kSequence, ""); });
  });
  EXPECT_FALSE(ParseECPrivateKey(b.bytes()));
}

TEST(PublicKey, CompressedAndUncompressedPointsAreEqual) {
  auto key = PrivateKey::Generate();
  ASSERT_TRUE(key);
  const std::string& point = key->public_point();
  // A compressed point is X behind a prefix that gives the parity of Y: 02 for even, 03 for odd.
  // The last octet of the uncompressed form holds that lowest bit.
  const char prefix = (static_cast<uint8_t>(point.back()) & 1) ? '\x03' : '\x02';
  der::Builder b;
  b.Add(der::kSequence, [&](der::Builder& s) {
    s.Add(der::kSequence,
          [](der::Builder& a) { a.AddOid(kOidEcPublicKey).AddOid("1.2.840.10045.3.1.7"); });
    // Octets 1 to 32 are X, so the encoded point has 33 octets instead of 65.
    s.AddBitString(prefix + point.substr(1, 32));
  });
  auto compressed = ParsePublicKey(b.bytes());
  ASSERT_TRUE(compressed) << compressed.error().Message();
  // Parsing recovers Y and stores the uncompressed form, but keeps spki as it was read. The keys
  // therefore compare equal although their encodings differ.
  EXPECT_EQ(compressed->point, point);
  EXPECT_TRUE(*compressed == key->public_key());
  EXPECT_NE(compressed->spki, key->public_key().spki);

  auto own = ParsePublicKey(key->public_key().spki);
  ASSERT_TRUE(own);
  EXPECT_TRUE(*own == key->public_key());

  std::string off_curve = point;
  // Octet 64 is the last one of Y: one for the prefix, 32 for X and 31 more.
  off_curve[64] ^= 1;
  der::Builder bad;
  bad.Add(der::kSequence, [&](der::Builder& s) {
    s.Add(der::kSequence,
          [](der::Builder& a) { a.AddOid(kOidEcPublicKey).AddOid("1.2.840.10045.3.1.7"); });
    s.AddBitString(off_curve);
  });
  EXPECT_FALSE(ParsePublicKey(bad.bytes()));
}

TEST(RandomBelow, DrawsOnceForPowersOf256AndRejectsOtherwise) {
  // 2^128 is the case where no draw can be too large: 16 octets cover exactly the values below it,
  // so even sixteen ff octets are accepted at the first read.
  const BigInt bound = BigInt::PowerOfTwo(128);
  {
    ScriptedRandom ones(std::string(16, '\xff'));
    ScopedRandomSource guard(ones);
    auto v = RandomBelow(bound);
    ASSERT_TRUE(v);
    EXPECT_EQ(ones.reads, std::vector<size_t>{16});
    EXPECT_EQ(v->ToBytes(), std::string(16, '\xff'));
  }
  {
    FailingRandom failing("no randomness");
    ScopedRandomSource guard(failing);
    auto v = RandomBelow(bound);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Message(), "no randomness");
  }
  {
    // Below 300: nine bits from two octets; 0x1ff is too big and is drawn again.
    ScriptedRandom script("\xff\xff\x00\x05"s);
    ScopedRandomSource guard(script);
    auto v = RandomBelow(BigInt::FromUint64(300));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, BigInt::FromUint64(5));
    // The first pair of octets gives 511, which is not below 300, and the second gives 5. The
    // number of reads shows that the large value was drawn again and not reduced modulo 300.
    EXPECT_EQ(script.reads, (std::vector<size_t>{2, 2}));
  }
  auto a = RandomBelow(bound), b = RandomBelow(bound);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_LE(a->BitLength(), 128);
  // No number lies below zero, so a zero bound has to fail instead of drawing without end.
  EXPECT_FALSE(RandomBelow(BigInt()));
}

TEST(BigInt, TwosComplementAndFixedWidth) {
  EXPECT_EQ(BigInt::FromTwosComplement("\xff"s).ToDecimal(), "-1");
  EXPECT_EQ(BigInt::FromTwosComplement("\xff\x00"s).ToDecimal(), "-256");
  // The leading zero octet keeps the sign positive; 80 alone would be -128.
  EXPECT_EQ(BigInt::FromTwosComplement("\x00\x80"s).ToDecimal(), "128");
  EXPECT_EQ(BigInt::PowerOfTwo(128).ToDecimal(), "340282366920938463463374607431768211456");
  EXPECT_EQ(BigInt::FromUint64(0x0102).ToFixedBytes(4), "\x00\x00\x01\x02"s);
  // The value needs three octets, and a width of two is refused rather than cutting off the top
  // one.
  EXPECT_FALSE(BigInt::FromUint64(0x010203).ToFixedBytes(2));
  BigInt moved = BigInt::FromUint64(7);
  BigInt target = std::move(moved);
  // A moved-from BigInt is expected to be zero, not merely unspecified.
  EXPECT_TRUE(moved.IsZero());
  EXPECT_EQ(target, BigInt::FromUint64(7));
}

// r of a DER Ecdsa-Sig-Value, as a big-endian magnitude.
std::string SignatureR(std::string_view sig) {
  const auto* p = reinterpret_cast<const unsigned char*>(sig.data());
  ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(sig.size()));
  // The function returns a value, so it cannot use ASSERT_NE, which returns void. It records the
  // failure and leaves with an empty string instead.
  EXPECT_NE(parsed, nullptr);
  if (parsed == nullptr) return {};
  // This pointer belongs to the parsed signature, so the octets are copied out before that is
  // freed.
  const BIGNUM* r = ECDSA_SIG_get0_r(parsed);
  std::string out(static_cast<size_t>(BN_num_bytes(r)), '\0');
  BN_bn2bin(r, reinterpret_cast<unsigned char*>(out.data()));
  ECDSA_SIG_free(parsed);
  return out;
}

// OpenSSL's verifier on the key read back from our SubjectPublicKeyInfo, in its own default
// context: an opinion independent of ours.
bool OpenSslVerifies(const PublicKey& key, std::string_view digest, std::string_view sig) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.spki.data());
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(key.spki.size()));
  // A key that did not parse leaves the context null, and ok then stays false. Both free functions
  // accept null, so there is one way out.
  EVP_PKEY_CTX* ctx = pkey != nullptr ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr;
  const bool ok =
      ctx != nullptr && EVP_PKEY_verify_init(ctx) == 1 &&
      EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                      reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

TEST(Ecdsa, NonceIsHedgedWithTheKeyAndTheDigest) {
  // A source stuck on one output: the nonce, which OpenSSL derives from the key, the digest
  // and the source's octets, still differs for each message and key. That same key and
  // digest then sign alike shows the octets come from our source.
  auto key = PrivateKey::Generate(Curve::kP256);
  auto other = PrivateKey::Generate(Curve::kP256);
  ASSERT_TRUE(key && other);
  struct Signed {
    const PrivateKey* key;
    std::string digest;
    std::string sig;
  } cases[] = {{&*key, Sha256("message"), ""},
               {&*key, Sha256("message"), ""},
               {&*key, Sha256("another message"), ""},
               {&*other, Sha256("message"), ""}};
  for (Signed& c : cases) {
    // Made anew for each case so that each signature starts from the same source state.
    RepeatingRandom stuck('\x5a');
    std::expected<std::string, errors::Error> sig;
    {
      // The block ends before the checks, so the stuck source serves only the signing.
      ScopedRandomSource guard(stuck);
      sig = SignDigest(*c.key, c.digest);
    }
    ASSERT_TRUE(sig) << sig.error().Message();
    EXPECT_GT(stuck.calls, 0);
    EXPECT_TRUE(VerifyDigest(c.key->public_key(), c.digest, *sig));
    EXPECT_TRUE(OpenSslVerifies(c.key->public_key(), c.digest, *sig));
    c.sig = *sig;
  }
  EXPECT_EQ(cases[0].sig, cases[1].sig);
  // r depends on the nonce alone, so equal values would reveal a repeated nonce. Comparing whole
  // signatures would not show this, because s changes with the key and the digest anyway.
  EXPECT_NE(SignatureR(cases[0].sig), SignatureR(cases[2].sig));
  EXPECT_NE(SignatureR(cases[0].sig), SignatureR(cases[3].sig));

  FailingRandom failing("nonce source gone");
  ScopedRandomSource guard(failing);
  auto failed = SignDigest(*key, Sha256("message"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), failing.err_);  // unchanged, so callers can wrap it
}

TEST(Ecdsa, SignsAndVerifiesOnEveryCurve) {
  struct Case {
    Curve curve;
    std::string (*hash)(std::string_view);
  };
  // The pairs cover different fits of digest and order. SHA-256 on P-224 is longer than the order
  // and is cut to 224 bits, while SHA-512 on P-521 is shorter and is used whole.
  for (const Case& c : {Case{Curve::kP224, Sha256}, Case{Curve::kP256, Sha256},
                        Case{Curve::kP384, Sha384}, Case{Curve::kP521, Sha512}}) {
    SCOPED_TRACE(std::string(CurveName(c.curve)));
    auto key = PrivateKey::Generate(c.curve);
    auto other = PrivateKey::Generate(c.curve);
    ASSERT_TRUE(key && other);
    const std::string digest = c.hash("to be signed");
    auto a = SignDigest(*key, digest), b = SignDigest(*key, digest);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);  // a fresh nonce each time
    // Each signature passes three routes: the bare public key, the key pair's own OpenSSL key, and
    // OpenSSL reading our spki.
    for (const std::string* sig : {&*a, &*b}) {
      EXPECT_TRUE(VerifyDigest(key->public_key(), digest, *sig));
      EXPECT_TRUE(VerifyDigest(*key, digest, *sig));
      EXPECT_TRUE(OpenSslVerifies(key->public_key(), digest, *sig));
    }
    EXPECT_FALSE(VerifyDigest(other->public_key(), digest, *a));
    EXPECT_FALSE(VerifyDigest(key->public_key(), c.hash("something else"), *a));
    std::string flipped = *a;
    // The flipped bit lies near the middle, where r ends and s begins. It changes a number or
    // damages the DER, and either way the signature must be refused.
    flipped[flipped.size() / 2] ^= 0x01;
    EXPECT_FALSE(VerifyDigest(key->public_key(), digest, flipped));
    EXPECT_FALSE(VerifyDigest(key->public_key(), digest, *a + '\0'));  // not exactly DER
    EXPECT_FALSE(VerifyDigest(key->public_key(), digest, ""));
  }
  // Its curve stays kNone, so verification returns false before looking at the signature octets.
  PublicKey rsa;
  rsa.algorithm = "1.2.840.113549.1.1.1";
  EXPECT_FALSE(VerifyDigest(rsa, Sha256("x"), "\x30\x00"s));
  EXPECT_FALSE(SignDigest(PrivateKey(), Sha256("x")));
}

}  // namespace
}  // namespace pki
