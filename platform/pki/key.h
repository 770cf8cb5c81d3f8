// Elliptic-curve keys: public keys as values, private keys owning an OpenSSL EVP_PKEY, and
// the SEC 1 (RFC 5915) ECPrivateKey encoding.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

struct evp_pkey_st;

namespace pki {

enum class Curve { kNone, kP224, kP256, kP384, kP521 };

// "P-256" etc.; "" for kNone.
std::string_view CurveName(Curve curve);
// Dotted namedCurve OID ("1.2.840.10045.3.1.7" for P-256); "" for kNone.
std::string_view CurveOid(Curve curve);
// Octets of a scalar on the curve (32 for P-256, 66 for P-521); 0 for kNone.
size_t CurveScalarSize(Curve curve);

inline constexpr std::string_view kOidEcPublicKey = "1.2.840.10045.2.1";

// A subject public key. Keys read from certificates may use any algorithm; only EC keys on
// the four named curves are understood beyond their bytes.
struct PublicKey {
  // The whole SubjectPublicKeyInfo DER. For a key taken from a PrivateKey this is the
  // encoding written into new certificates (id-ecPublicKey, namedCurve, uncompressed point).
  std::string spki;
  std::string algorithm;  // dotted algorithm OID
  Curve curve = Curve::kNone;
  // For EC keys the uncompressed point (04 || X || Y; 65 octets on P-256), also when the
  // encoding was compressed; for other algorithms the subjectPublicKey BIT STRING octets.
  std::string point;

  bool IsEc() const { return curve != Curve::kNone; }

  // EC keys are equal when curve and point are; other keys when their encodings are.
  friend bool operator==(const PublicKey& a, const PublicKey& b);
};

// Parses a SubjectPublicKeyInfo. EC keys must name one of the four curves and hold a point
// on it; other algorithms are taken as they are. Trailing bytes fail.
[[nodiscard]] std::expected<PublicKey, errors::Error> ParsePublicKey(std::string_view spki);

namespace internal {
struct KeyState;
}

// An EC private key. Copies share one immutable state (scalar, public key and the one
// OpenSSL key, which a parsed key builds on first use under a once-guard), so a copy behaves
// as an independent value. A default-constructed key is empty.
class PrivateKey {
 public:
  PrivateKey();
  ~PrivateKey();
  PrivateKey(const PrivateKey& other);
  PrivateKey& operator=(const PrivateKey& other);
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&& other) noexcept;

  // A new key pair on the curve, made by OpenSSL's key generation from the process's random
  // source (random.h), whose error comes back unchanged. Only the four named curves; P-256
  // is what certificates here use.
  [[nodiscard]] static std::expected<PrivateKey, errors::Error> Generate(
      Curve curve = Curve::kP256);
  // From a private scalar (big-endian, any length), which must lie in [1, n); the public
  // point is derived from it.
  [[nodiscard]] static std::expected<PrivateKey, errors::Error> FromScalar(Curve curve,
                                                                           std::string_view scalar);

  bool empty() const;
  Curve curve() const;
  // The scalar in CurveScalarSize octets, zeros in front.
  const std::string& scalar() const;
  // The uncompressed public point (65 octets on P-256).
  const std::string& public_point() const;
  const PublicKey& public_key() const;
  // The OpenSSL key (in this package's own OpenSSL library context), owned by this key's
  // state and valid while any copy lives. Null when empty or when OpenSSL cannot build it.
  evp_pkey_st* pkey() const;

  // Same curve and public point.
  bool SamePublicKey(const PublicKey& other) const { return !empty() && public_key() == other; }

 private:
  friend std::expected<PrivateKey, errors::Error> ParseECPrivateKey(std::string_view der);
  explicit PrivateKey(std::shared_ptr<const internal::KeyState> state);

  std::shared_ptr<const internal::KeyState> state_;
};

// ECPrivateKey DER: version 1, the scalar in an OCTET STRING of CurveScalarSize octets,
// [0] the namedCurve OID, [1] the uncompressed point as a BIT STRING. 121 octets on P-256,
// starting 30 77 02 01 01 04 20. Fails only for an empty key.
[[nodiscard]] std::expected<std::string, errors::Error> MarshalECPrivateKey(const PrivateKey& key);

// Exactly one ECPrivateKey structure: version 1, [0] parameters naming P-224, P-256, P-384 or
// P-521 (required), a private value in [1, n), nothing after the structure. The [1] public
// key, when present, must be a point on the curve and is taken as the key's public key
// (deriving it would cost a scalar multiplication on every read; a stored point that does
// not belong to the scalar is caught when signing, which verifies every signature with it);
// when absent it is derived from the private value. PKCS #8 and PKCS #1 input is refused with an
// error that says which it is, e.g. "x509: failed to parse EC private key: input is a PKCS #8
// PrivateKeyInfo, not a SEC 1 ECPrivateKey". Every error starts "x509: ".
[[nodiscard]] std::expected<PrivateKey, errors::Error> ParseECPrivateKey(std::string_view der);

// An ECDSA signature by OpenSSL over a message digest (which is cut to the order's length as
// ECDSA requires), DER-encoded as Ecdsa-Sig-Value. OpenSSL derives each nonce from the
// private key, the digest and fresh octets of the process's random source (random.h), so a
// source stuck on one output still gives a new nonce for every other key or digest. That
// source's error comes back unchanged; other failures start "ecdsa: ".
[[nodiscard]] std::expected<std::string, errors::Error> SignDigest(const PrivateKey& key,
                                                                   std::string_view digest);

// Whether `signature` is a DER Ecdsa-Sig-Value over `digest` by the EC key. False for keys
// of other algorithms and for encodings that are not exactly DER.
bool VerifyDigest(const PublicKey& key, std::string_view digest, std::string_view signature);
// The same with a key pair's own public key, the point it holds.
bool VerifyDigest(const PrivateKey& key, std::string_view digest, std::string_view signature);

}  // namespace pki
