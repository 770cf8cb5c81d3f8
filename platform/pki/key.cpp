/*
 * Makes, parses, encodes and uses elliptic-curve keys through OpenSSL. Parsing first finds the
 * named curve in a static table, then checks the incoming point and scalar against that curve's
 * group before storing them, the point uncompressed and the scalar at the curve's full width. A
 * private key is a handle on a shared state whose OpenSSL key is either handed over by key
 * generation or built once from the stored octets. Signing runs on that key, while verifying with
 * a bare public key builds an OpenSSL key for the one call. DER is read and written with the
 * package's own reader and builder.
 */
#include "platform/pki/key.h"

#include <fmt/core.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/pki/der_internal.h"
#include "platform/pki/openssl_internal.h"

namespace pki {
namespace {

using internal::Owned;

// One supported curve under the different names its users need: the dotted OID for DER, and
// OpenSSL's own name for the group parameter, which for P-256 is "prime256v1". Key states keep a
// pointer to their entry, so entries must live as long as the program.
struct CurveInfo {
  Curve curve;
  std::string_view name;
  std::string_view oid;
  const char* openssl_name;
  int nid;
  // The octets that hold a number below the group order, rounded up: P-521 has a 521-bit order, so
  // 66 octets, and its uncompressed point takes 1 + 2 * 66 = 133.
  size_t scalar_size;
};

// The values stand in the order of CurveInfo's fields. A curve added here also needs a case in
// Group, which does not read this table and would return null for it.
constexpr CurveInfo kCurves[] = {
    {Curve::kP224, "P-224", "1.3.132.0.33", "secp224r1", NID_secp224r1, 28},
    {Curve::kP256, "P-256", "1.2.840.10045.3.1.7", "prime256v1", NID_X9_62_prime256v1, 32},
    {Curve::kP384, "P-384", "1.3.132.0.34", "secp384r1", NID_secp384r1, 48},
    {Curve::kP521, "P-521", "1.3.132.0.35", "secp521r1", NID_secp521r1, 66},
};

// Curve::kNone has no entry and gives null, which callers turn into an error, an empty value or
// false.
const CurveInfo* Info(Curve curve) {
  for (const auto& c : kCurves) {
    if (c.curve == curve) return &c;
  }
  return nullptr;
}

// The OID is compared as dotted text, the form in which the DER reader returns it.
const CurveInfo* InfoByOid(std::string_view oid) {
  for (const auto& c : kCurves) {
    if (c.oid == oid) return &c;
  }
  return nullptr;
}

using SecretBn = Owned<BIGNUM, BN_clear_free>;
using BnCtx = Owned<BN_CTX, BN_CTX_free>;
using Point = Owned<EC_POINT, EC_POINT_free>;
using Pkey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PkeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

// A group is made once per curve on first use and only read afterwards, which OpenSSL allows
// from any thread. Never freed, like the library context it belongs to.
template <int kNid>
const EC_GROUP* GroupFor() {
  // Each curve's instantiation has its own static, and the language runs its initializer once even
  // when several threads arrive together, so no lock is needed here.
  static const EC_GROUP* const group =
      errors::CheckAlloc(EC_GROUP_new_by_curve_name_ex(internal::Library(), nullptr, kNid));
  return group;
}

// Making a group costs tens of microseconds, so only the curves in use are made.
const EC_GROUP* Group(Curve curve) {
  switch (curve) {
    case Curve::kP224:
      return GroupFor<NID_secp224r1>();
    case Curve::kP256:
      return GroupFor<NID_X9_62_prime256v1>();
    case Curve::kP384:
      return GroupFor<NID_secp384r1>();
    case Curve::kP521:
      return GroupFor<NID_secp521r1>();
    // Reached only without a supported curve. The callers in this code look the curve up in the
    // table first, so they can use the result without a null test.
    case Curve::kNone:
      break;
  }
  return nullptr;
}

// For example, "key generation" becomes "x509: key generation failed".
errors::Error OpenSslError(std::string_view what) {
  return errors::New(fmt::format("x509: {} failed", what));
}

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Asks OpenSSL for the length with a null buffer first, then writes into a string of that size. A
// failure in either call gives "", which no real point encodes to, so callers can test for empty.
std::string Uncompressed(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx) {
  const size_t len =
      EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx);
  std::string out(len, '\0');
  if (len == 0 ||
      EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED,
                         reinterpret_cast<unsigned char*>(out.data()), len, ctx) != len) {
    return {};
  }
  return out;
}

// The SubjectPublicKeyInfo of an EC key, written here rather than by OpenSSL's encoder
// (i2d_PUBKEY), which gives the same octets but costs more than a tenth of a certificate
// run per key; a test holds the two equal.
std::string EcSpki(const CurveInfo& info, std::string_view point) {
  der::Builder b;
  // On P-256 the algorithm part is 21 octets (two for the header, 9 and 10 for the OIDs) and the
  // bit string 68, so the whole is 2 + 89 = 91 octets.
  b.Add(der::kSequence, [&](der::Builder& spki) {
    spki.Add(der::kSequence, [&](der::Builder& alg) {
      alg.AddOid(kOidEcPublicKey);
      alg.AddOid(info.oid);
    });
    spki.AddBitString(point);
  });
  return b.bytes();
}

// The big-endian octets of a private scalar as a number in secure memory, cleared when freed.
SecretBn SecretNumber(std::string_view scalar) {
  SecretBn d(errors::CheckAlloc(BN_secure_new()));
  BN_bin2bn(Bytes(scalar), static_cast<int>(scalar.size()), d.get());
  return d;
}

// Tells whether the scalar lies in [1, n). An empty string reads as zero and is refused, while
// leading zero octets change nothing because the numbers are compared, not their lengths. The
// curve must be one that Group knows.
bool ScalarInRange(Curve curve, std::string_view scalar) {
  const SecretBn d = SecretNumber(scalar);
  return !BN_is_zero(d.get()) && BN_cmp(d.get(), EC_GROUP_get0_order(Group(curve))) < 0;
}

// The uncompressed form of an encoded point on the curve, or "" when it is not one.
std::string ValidPoint(const CurveInfo& info, std::string_view bits) {
  // Decoding by OpenSSL also checks that the coordinates satisfy the curve equation, and recovers
  // Y when the input is compressed.
  const EC_GROUP* group = Group(info.curve);
  BnCtx ctx(errors::CheckAlloc(BN_CTX_new_ex(internal::Library())));
  Point point(errors::CheckAlloc(EC_POINT_new(group)));
  // The lone 00 octet encodes the point at infinity, which is no key.
  if (bits.empty() || bits[0] == '\0' ||
      EC_POINT_oct2point(group, point.get(), Bytes(bits), bits.size(), ctx.get()) != 1) {
    return {};
  }
  // Input that starts with 04 is already in the stored form and is copied. Other encodings are
  // written out again, so that equal points have equal octets and operator== can compare strings.
  return bits[0] == '\x04' ? std::string(bits) : Uncompressed(group, point.get(), ctx.get());
}

// An OpenSSL key from its parts: the public point alone, or with the private scalar.
EVP_PKEY* BuildPkey(const CurveInfo& info, std::string_view point, std::string_view scalar) {
  Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> bld(errors::CheckAlloc(OSSL_PARAM_BLD_new()));
  // Declared outside the branch because the parameter builder only keeps a pointer to the number
  // until OSSL_PARAM_BLD_to_param copies it. Freed any earlier, the builder would read released
  // memory; the same holds for the octets of point.
  SecretBn d;
  bool ok = OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME,
                                            info.openssl_name, 0) == 1 &&
            OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                             point.size()) == 1;
  if (ok && !scalar.empty()) {
    d = SecretNumber(scalar);
    ok = OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) == 1;
  }
  if (!ok) return nullptr;
  Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(internal::Library(), "EC", nullptr));
  EVP_PKEY* out = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &out, scalar.empty() ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR,
                        params.get()) != 1) {
    // Failure is reported by the null result alone, so the entries OpenSSL left in this thread's
    // error queue are dropped before they can be taken for those of a later call.
    ERR_clear_error();
    return nullptr;
  }
  return out;
}

// Shared by both VerifyDigest overloads. A null key, from an empty PrivateKey or a failed build,
// counts as a signature that does not verify, and so does an error inside OpenSSL.
bool Verify(EVP_PKEY* pkey, std::string_view digest, std::string_view signature) {
  if (pkey == nullptr) return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(internal::Library(), pkey, nullptr));
  // OpenSSL's ECDSA verification also refuses a signature that is not the DER encoding of
  // its two integers.
  const bool ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                  EVP_PKEY_verify(ctx.get(), Bytes(signature), signature.size(), Bytes(digest),
                                  digest.size()) == 1;
  // A signature that does not match is an ordinary answer here, so it must leave nothing in the
  // thread's error queue.
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace

// The view points into the static table, so it stays valid for the life of the program.
std::string_view CurveName(Curve curve) {
  const CurveInfo* info = Info(curve);
  return info ? info->name : std::string_view();
}

std::string_view CurveOid(Curve curve) {
  const CurveInfo* info = Info(curve);
  return info ? info->oid : std::string_view();
}

size_t CurveScalarSize(Curve curve) {
  const CurveInfo* info = Info(curve);
  return info ? info->scalar_size : 0;
}

bool operator==(const PublicKey& a, const PublicKey& b) {
  // When just one side is an EC key the curves differ and the result is false. The encodings are
  // left out for EC keys because a compressed and an uncompressed point give different spki octets
  // for the same key.
  if (a.IsEc() || b.IsEc()) return a.curve == b.curve && a.point == b.point;
  return a.spki == b.spki;
}

// Reads the outer SEQUENCE, the algorithm and the bit string for every key, and goes on to the
// curve and the point only when the algorithm is id-ecPublicKey.
std::expected<PublicKey, errors::Error> ParsePublicKey(std::string_view spki) {
  const auto fail = [](std::string_view why) {
    return std::unexpected(errors::New(fmt::format("x509: malformed public key: {}", why)));
  };
  der::Reader in(spki), seq, alg;
  PublicKey out;
  std::string_view bits;
  // The Empty test refuses octets after the structure, which would otherwise become part of the
  // stored spki.
  if (!in.ReadElement(der::kSequence, &seq) || !in.Empty()) return fail("not one SEQUENCE");
  if (!seq.ReadElement(der::kSequence, &alg) || !alg.ReadOid(&out.algorithm)) {
    return fail("bad algorithm identifier");
  }
  if (!seq.ReadBitStringOctets(&bits) || !seq.Empty()) return fail("bad subjectPublicKey");
  out.spki = std::string(spki);
  // The algorithm's parameters are not looked at for other keys. Their curve stays kNone, so IsEc
  // is false and comparison falls back to the whole encoding.
  if (out.algorithm != kOidEcPublicKey) {
    out.point = std::string(bits);
    return out;
  }
  std::string curve_oid;
  // A curve given by explicit parameters is a SEQUENCE where an OID is expected and ends here too.
  if (!alg.ReadOid(&curve_oid) || !alg.Empty()) {
    return std::unexpected(errors::New("x509: EC public key without a named curve"));
  }
  const CurveInfo* info = InfoByOid(curve_oid);
  if (info == nullptr) {
    return std::unexpected(
        errors::New(fmt::format("x509: unsupported elliptic curve {}", curve_oid)));
  }
  // Points off the curve and the point at infinity are refused, so what is stored is always a
  // usable key.
  out.point = ValidPoint(*info, bits);
  if (out.point.empty()) {
    return std::unexpected(errors::New("x509: failed to unmarshal elliptic curve point"));
  }
  // Set only after the point has passed, so a returned key with a curve also has a point on it.
  out.curve = info->curve;
  return out;
}

namespace internal {

// What the copies of a PrivateKey share. Everything but pkey is filled in by NewState before the
// state is handed out as const, so reading it from several threads needs no lock.
struct KeyState {
  const CurveInfo* info = nullptr;
  std::string scalar;
  PublicKey public_key;
  // A generated key comes with its OpenSSL key; a parsed one builds it on first use, since
  // keys that are only read or only lend their public half never need it.
  mutable std::once_flag once;
  // Owned by the state. Written either by NewState, before the state is shared, or inside the
  // once-guard in Pkey.
  mutable EVP_PKEY* pkey = nullptr;

  ~KeyState() {
    EVP_PKEY_free(pkey);
    // Overwrites the scalar before the string returns its memory; OPENSSL_cleanse is used because
    // a plain memset just before the release may be optimized away.
    OPENSSL_cleanse(scalar.data(), scalar.size());
  }

  // Threads that arrive during the first call wait for it and then see the same pointer. A key set
  // by NewState is kept. A failed build leaves null and also uses up the guard, so later calls
  // return null without trying again.
  EVP_PKEY* Pkey() const {
    std::call_once(once, [this] {
      if (pkey == nullptr) pkey = BuildPkey(*info, public_key.point, scalar);
    });
    return pkey;
  }
};

}  // namespace internal

namespace {

// Returned by reference from the accessors of an empty key, so they need static storage.
const std::string kNoBytes;
const PublicKey kNoPublicKey;

// The scalar in the curve's width; it must already be in range.
std::string PadScalar(const CurveInfo& info, const BIGNUM* d) {
  std::string out(info.scalar_size, '\0');
  // Pads with zeros in front: a scalar of 5 on P-256 becomes 31 zero octets and 05. A number wider
  // than the field would make this call fail, hence the range rule above.
  BN_bn2binpad(d, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
  return out;
}

std::string PadScalar(const CurveInfo& info, std::string_view scalar) {
  return PadScalar(info, SecretNumber(scalar).get());
}

std::shared_ptr<internal::KeyState> NewState(const CurveInfo& info, std::string scalar,
                                             std::string point, EVP_PKEY* pkey = nullptr) {
  auto state = std::make_shared<internal::KeyState>();
  // Keeps the address, so info must be an entry of kCurves and not a copy.
  state->info = &info;
  state->scalar = std::move(scalar);
  state->public_key.algorithm = std::string(kOidEcPublicKey);
  state->public_key.curve = info.curve;
  // The encoding must be built before the next line moves point away.
  state->public_key.spki = EcSpki(info, point);
  state->public_key.point = std::move(point);
  // The state takes ownership of pkey. Null, the default, leaves the build to the first call of
  // Pkey.
  state->pkey = pkey;
  return state;
}

}  // namespace

PrivateKey::PrivateKey() = default;
PrivateKey::~PrivateKey() = default;
PrivateKey::PrivateKey(const PrivateKey& other) = default;
PrivateKey& PrivateKey::operator=(const PrivateKey& other) = default;
// Moving the shared pointer leaves the source null, so a moved-from key is an empty key and its
// accessors still work.
PrivateKey::PrivateKey(PrivateKey&& other) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept = default;
PrivateKey::PrivateKey(std::shared_ptr<const internal::KeyState> state)
    : state_(std::move(state)) {}

bool PrivateKey::empty() const { return state_ == nullptr; }
Curve PrivateKey::curve() const { return state_ ? state_->info->curve : Curve::kNone; }
const std::string& PrivateKey::scalar() const { return state_ ? state_->scalar : kNoBytes; }
const std::string& PrivateKey::public_point() const {
  return state_ ? state_->public_key.point : kNoBytes;
}
const PublicKey& PrivateKey::public_key() const {
  return state_ ? state_->public_key : kNoPublicKey;
}
evp_pkey_st* PrivateKey::pkey() const { return state_ ? state_->Pkey() : nullptr; }

std::expected<PrivateKey, errors::Error> PrivateKey::Generate(Curve curve) {
  const CurveInfo* info = Info(curve);
  if (info == nullptr) return std::unexpected(errors::New("x509: unsupported elliptic curve"));
  // The failure paths below pass their error through the watch, which lets an error of the random
  // source come back in place of the general one.
  internal::RandomWatch watch;
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(internal::Library(), "EC", nullptr));
  // The group has to be set between keygen_init and generate. A length of 0 makes OpenSSL measure
  // the string itself, and the cast is needed only because the constructor takes a non-const
  // pointer.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                       const_cast<char*>(info->openssl_name), 0),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_params(ctx.get(), params) != 1 || EVP_PKEY_generate(ctx.get(), &made) != 1) {
    return std::unexpected(watch.Failure(OpenSslError("key generation")));
  }
  Pkey pkey(made);
  // Sized for the uncompressed form, 65 octets on P-256. The test below insists on exactly that
  // length and a leading 04, since the octets are stored without another conversion.
  std::string point(1 + 2 * info->scalar_size, '\0');
  size_t point_size = 0;
  // OpenSSL allocates the number when it is null. That call stands last in the condition, so a
  // failure before it leaves nothing to free.
  BIGNUM* d = nullptr;
  if (EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                      reinterpret_cast<unsigned char*>(point.data()), point.size(),
                                      &point_size) != 1 ||
      point_size != point.size() || point[0] != '\x04' ||
      EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &d) != 1) {
    return std::unexpected(watch.Failure(OpenSslError("key export")));
  }
  std::string scalar = PadScalar(*info, d);
  BN_clear_free(d);
  // The state takes over the generated OpenSSL key, so this key is not built a second time on
  // first use.
  return PrivateKey(NewState(*info, std::move(scalar), std::move(point), pkey.release()));
}

std::expected<PrivateKey, errors::Error> PrivateKey::FromScalar(Curve curve,
                                                                std::string_view scalar) {
  const CurveInfo* info = Info(curve);
  if (info == nullptr) return std::unexpected(errors::New("x509: unsupported elliptic curve"));
  // Comes before the multiplication and PadScalar, because a value in [1, n) cannot give the point
  // at infinity and fits the curve's width.
  if (!ScalarInRange(curve, scalar)) {
    return std::unexpected(errors::New("x509: invalid elliptic curve private key value"));
  }
  const EC_GROUP* group = Group(curve);
  SecretBn d = SecretNumber(scalar);
  BnCtx ctx(errors::CheckAlloc(BN_CTX_new_ex(internal::Library())));
  Point pub(errors::CheckAlloc(EC_POINT_new(group)));
  // Must be set before the multiplication, so that OpenSSL takes its constant-time path for the
  // secret number.
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  // The number stands in the generator's place of the argument list, so the result is d times the
  // curve's base point.
  if (EC_POINT_mul(group, pub.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) {
    return std::unexpected(OpenSslError("public point computation"));
  }
  std::string point = Uncompressed(group, pub.get(), ctx.get());
  if (point.empty()) return std::unexpected(OpenSslError("point conversion"));
  return PrivateKey(NewState(*info, PadScalar(*info, d.get()), std::move(point)));
}

std::expected<std::string, errors::Error> MarshalECPrivateKey(const PrivateKey& key) {
  const CurveInfo* info = Info(key.curve());
  if (key.empty() || info == nullptr) {
    return std::unexpected(errors::New("x509: no EC private key to marshal"));
  }
  // Written here for the reason EcSpki is; a test holds it to OpenSSL's i2d_PrivateKey.
  der::Builder b;
  // On P-256 the fields take 3 + 34 + 12 + 70 = 119 octets, which is the 77 (hex) in the header,
  // and 121 with the header itself. The scalar goes in at full width because the state stores it
  // padded.
  b.Add(der::kSequence, [&](der::Builder& seq) {
    seq.AddSmallInteger(1);
    seq.AddElement(der::kOctetString, key.scalar());
    seq.Add(der::ContextTag(0, true), [&](der::Builder& p) { p.AddOid(info->oid); });
    seq.Add(der::ContextTag(1, true), [&](der::Builder& p) { p.AddBitString(key.public_point()); });
  });
  auto out = b.Finish();
  if (!out) return std::unexpected(errors::New("x509: failed to marshal EC private key"));
  return std::move(*out);
}

std::expected<PrivateKey, errors::Error> ParseECPrivateKey(std::string_view input) {
  const auto fail = [](std::string_view why) {
    return std::unexpected(
        errors::New(fmt::format("x509: failed to parse EC private key: {}", why)));
  };
  der::Reader in(input), seq;
  // Octets after the structure are not refused yet, so that another key format is still named as
  // such even when something follows it.
  if (!in.ReadElement(der::kSequence, &seq)) return fail("not a DER SEQUENCE");
  int64_t version;
  if (!seq.ReadSmallInteger(&version)) return fail("no version");
  // Tell the other key formats apart by what follows their version.
  if (version == 0 && seq.NextTagIs(der::kSequence)) {
    return fail("input is a PKCS #8 PrivateKeyInfo, not a SEC 1 ECPrivateKey");
  }
  if ((version == 0 || version == 1) && seq.NextTagIs(der::kInteger)) {
    return fail("input is a PKCS #1 RSAPrivateKey, not a SEC 1 ECPrivateKey");
  }
  if (version != 1) return fail(fmt::format("unknown version {}", version));
  der::Reader priv, params, pub;
  bool has_params, has_pub;
  if (!seq.ReadElement(der::kOctetString, &priv)) return fail("no private key octets");
  if (!seq.ReadOptional(der::ContextTag(0, true), &params, &has_params)) {
    return fail("malformed parameters");
  }
  if (!seq.ReadOptional(der::ContextTag(1, true), &pub, &has_pub)) {
    return fail("malformed public key");
  }
  if (!seq.Empty()) return fail("unexpected fields after the public key");
  if (!in.Empty()) return fail("trailing data after the structure");
  // The encoding makes the parameters optional, but without them nothing here says which curve the
  // scalar belongs to.
  if (!has_params) return fail("no named curve in the parameters");
  std::string curve_oid;
  if (!params.ReadOid(&curve_oid) || !params.Empty()) {
    return fail("the parameters do not name a curve");
  }
  const CurveInfo* info = InfoByOid(curve_oid);
  if (info == nullptr) return fail(fmt::format("unsupported elliptic curve {}", curve_oid));
  std::string_view bits;
  if (has_pub && (!pub.ReadBitStringOctets(&bits) || !pub.Empty())) {
    return fail("malformed public key");
  }
  // Needed on this path as well as in FromScalar, since a key with a stored point goes straight to
  // PadScalar, which relies on the range.
  if (!ScalarInRange(info->curve, priv.Rest())) {
    return fail("private value is zero or not below the curve's order");
  }
  if (has_pub) {
    std::string point = ValidPoint(*info, bits);
    if (point.empty()) return fail("the public key is not a point on the curve");
    return PrivateKey(NewState(*info, PadScalar(*info, priv.Rest()), std::move(point)));
  }
  // Without a stored point, FromScalar multiplies the base point by the scalar to get it.
  auto key = PrivateKey::FromScalar(info->curve, priv.Rest());
  if (!key)
    return std::unexpected(errors::Wrap(key.error(), "x509: failed to parse EC private key"));
  return key;
}

std::expected<std::string, errors::Error> SignDigest(const PrivateKey& key,
                                                     std::string_view digest) {
  if (key.empty()) return std::unexpected(errors::New("ecdsa: no private key to sign with"));
  internal::RandomWatch watch;
  const auto failed = [&] {
    return std::unexpected(
        watch.Failure(errors::New("ecdsa: OpenSSL could not compute the signature")));
  };
  EVP_PKEY* pkey = key.pkey();
  if (pkey == nullptr) return failed();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(internal::Library(), pkey, nullptr));
  // EVP_PKEY_get_size gives the largest signature possible, 72 octets on P-256. The DER length
  // varies with the leading bits of the two integers, so the string is cut to the reported size
  // afterwards.
  std::string out(static_cast<size_t>(EVP_PKEY_get_size(pkey)), '\0');
  size_t size = out.size();
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size, Bytes(digest),
                    digest.size()) != 1) {
    return failed();
  }
  out.resize(size);
  return out;
}

bool VerifyDigest(const PublicKey& key, std::string_view digest, std::string_view signature) {
  const CurveInfo* info = Info(key.curve);
  // Keys of other algorithms have curve kNone and end here, before OpenSSL sees the signature.
  if (info == nullptr) return false;
  // Built from the curve and the point, not from spki, and freed on return, so repeated checks pay
  // for the build each time.
  Pkey pkey(BuildPkey(*info, key.point, {}));
  return Verify(pkey.get(), digest, signature);
}

bool VerifyDigest(const PrivateKey& key, std::string_view digest, std::string_view signature) {
  // Uses the OpenSSL key kept in the shared state, so repeated checks with one key build it at
  // most once.
  return Verify(key.pkey(), digest, signature);
}

}  // namespace pki
