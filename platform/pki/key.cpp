// Keys and signatures use OpenSSL's low-level EC_KEY/ECDSA functions, deprecated in 3.0 but
// present: the EVP route fetches every algorithm through the provider machinery, whose first
// use in a process costs several times what a short command's six EC operations do. The
// signing nonce is drawn here from our random source, because OpenSSL's own nonce derivation
// fetches SHA-512 through a provider as well.
#define OPENSSL_SUPPRESS_DEPRECATED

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
#include <vector>

#include "platform/pki/der.h"
#include "platform/pki/random.h"

namespace pki {
namespace {

struct CurveInfo {
  Curve curve;
  std::string_view name;
  std::string_view oid;
  std::string_view openssl_name;
  int nid;
  size_t scalar_size;
};

constexpr CurveInfo kCurves[] = {
    {Curve::kP224, "P-224", "1.3.132.0.33", "secp224r1", NID_secp224r1, 28},
    {Curve::kP256, "P-256", "1.2.840.10045.3.1.7", "prime256v1", NID_X9_62_prime256v1, 32},
    {Curve::kP384, "P-384", "1.3.132.0.34", "secp384r1", NID_secp384r1, 48},
    {Curve::kP521, "P-521", "1.3.132.0.35", "secp521r1", NID_secp521r1, 66},
};

const CurveInfo* Info(Curve curve) {
  for (const auto& c : kCurves) {
    if (c.curve == curve) return &c;
  }
  return nullptr;
}

const CurveInfo* InfoByOid(std::string_view oid) {
  for (const auto& c : kCurves) {
    if (c.oid == oid) return &c;
  }
  return nullptr;
}

// Owning handles of OpenSSL objects, each freed by its own function.
template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
template <typename T, auto Free>
using Owned = std::unique_ptr<T, Freer<Free>>;

using Bn = Owned<BIGNUM, BN_free>;
using SecretBn = Owned<BIGNUM, BN_clear_free>;
using BnCtx = Owned<BN_CTX, BN_CTX_free>;
using Point = Owned<EC_POINT, EC_POINT_free>;
using EcKey = Owned<EC_KEY, EC_KEY_free>;
using Sig = Owned<ECDSA_SIG, ECDSA_SIG_free>;

// Every OpenSSL use in this package starts with a group, so this makes the library's first
// call. Nothing here is configurable, so reading openssl.cnf would only cost time, and so
// would freeing the library's tables at exit.
void InitOpenSsl() {
  [[maybe_unused]] static const bool done =
      OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

// Groups are made once per curve on first use and only read afterwards, which OpenSSL allows
// from any thread. They are freed at exit so leak checkers stay quiet.
class OwnedGroup {
 public:
  explicit OwnedGroup(int nid) : group_((InitOpenSsl(), EC_GROUP_new_by_curve_name(nid))) {
    if (group_ == nullptr) errors::OutOfMemory();
  }
  ~OwnedGroup() { EC_GROUP_free(group_); }
  OwnedGroup(const OwnedGroup&) = delete;
  OwnedGroup& operator=(const OwnedGroup&) = delete;
  const EC_GROUP* get() const { return group_; }

 private:
  EC_GROUP* group_;
};

template <int kNid>
const EC_GROUP* GroupFor() {
  static const OwnedGroup group(kNid);
  return group.get();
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
    case Curve::kNone:
      break;
  }
  return nullptr;
}

errors::Error OpenSslError(std::string_view what) {
  return errors::New(fmt::format("x509: {} failed", what));
}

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

std::string EcSpki(const CurveInfo& info, std::string_view point) {
  der::Builder b;
  b.Add(der::kSequence, [&](der::Builder& spki) {
    spki.Add(der::kSequence, [&](der::Builder& alg) {
      alg.AddOid(kOidEcPublicKey);
      alg.AddOid(info.oid);
    });
    spki.AddBitString(point);
  });
  return b.bytes();
}

bool ScalarInRange(Curve curve, std::string_view scalar) {
  Bn d(BN_secure_new());
  if (!d) errors::OutOfMemory();
  BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), static_cast<int>(scalar.size()),
            d.get());
  return !BN_is_zero(d.get()) && BN_cmp(d.get(), EC_GROUP_get0_order(Group(curve))) < 0;
}

// A secret scalar in [1, n) as FIPS 186-4 B.4.1 and B.5.1 make keys and per-message nonces:
// c mod (n - 1) + 1 for a random c 64 bits longer than the order, which makes the bias of the
// reduction negligible. The random source's error comes back unchanged.
std::expected<SecretBn, errors::Error> RandomScalar(Curve curve) {
  const BIGNUM* order = EC_GROUP_get0_order(Group(curve));
  std::vector<uint8_t> random(static_cast<size_t>((BN_num_bits(order) + 64 + 7) / 8));
  if (errors::Error err = ReadRandom(random); err) return std::unexpected(err);
  SecretBn c(BN_secure_new());
  Bn n_minus_1(BN_dup(order));
  BnCtx ctx(BN_CTX_new());
  if (!c || !n_minus_1 || !ctx) errors::OutOfMemory();
  BN_bin2bn(random.data(), static_cast<int>(random.size()), c.get());
  OPENSSL_cleanse(random.data(), random.size());
  if (BN_sub_word(n_minus_1.get(), 1) != 1 ||
      BN_mod(c.get(), c.get(), n_minus_1.get(), ctx.get()) != 1 || BN_add_word(c.get(), 1) != 1) {
    return std::unexpected(OpenSslError("scalar reduction"));
  }
  BN_set_flags(c.get(), BN_FLG_CONSTTIME);
  return c;
}

}  // namespace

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
  if (a.IsEc() || b.IsEc()) return a.curve == b.curve && a.point == b.point;
  return a.spki == b.spki;
}

namespace {

// The uncompressed form of an encoded point on the curve, or "" when it is not one.
std::string ValidPoint(const CurveInfo& info, std::string_view bits) {
  const EC_GROUP* group = Group(info.curve);
  BnCtx ctx(BN_CTX_new());
  Point point(EC_POINT_new(group));
  if (!ctx || !point) errors::OutOfMemory();
  // The lone 00 octet encodes the point at infinity, which is no key.
  if (bits.empty() || bits[0] == '\0' ||
      EC_POINT_oct2point(group, point.get(), reinterpret_cast<const unsigned char*>(bits.data()),
                         bits.size(), ctx.get()) != 1) {
    return {};
  }
  return bits[0] == '\x04' ? std::string(bits) : Uncompressed(group, point.get(), ctx.get());
}

}  // namespace

std::expected<PublicKey, errors::Error> ParsePublicKey(std::string_view spki) {
  const auto fail = [](std::string_view why) {
    return std::unexpected(errors::New(fmt::format("x509: malformed public key: {}", why)));
  };
  der::Reader in(spki), seq, alg;
  PublicKey out;
  std::string_view bits;
  if (!in.ReadElement(der::kSequence, &seq) || !in.Empty()) return fail("not one SEQUENCE");
  if (!seq.ReadElement(der::kSequence, &alg) || !alg.ReadOid(&out.algorithm)) {
    return fail("bad algorithm identifier");
  }
  if (!seq.ReadBitStringOctets(&bits) || !seq.Empty()) return fail("bad subjectPublicKey");
  out.spki = std::string(spki);
  if (out.algorithm != kOidEcPublicKey) {
    out.point = std::string(bits);
    return out;
  }
  std::string curve_oid;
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
  out.curve = info->curve;
  return out;
}

namespace internal {

struct KeyState {
  Curve curve = Curve::kNone;
  std::string scalar;
  PublicKey public_key;
  // The OpenSSL key is costly to build (tens of microseconds), and keys that are only read
  // or only lend their public half never need it.
  mutable std::once_flag once;
  mutable EVP_PKEY* pkey = nullptr;
  // The signing key, likewise built on first use.
  mutable std::once_flag ec_once;
  mutable EC_KEY* ec_key = nullptr;

  ~KeyState() {
    EVP_PKEY_free(pkey);
    EC_KEY_free(ec_key);
    OPENSSL_cleanse(scalar.data(), scalar.size());
  }

  EVP_PKEY* Pkey() const {
    std::call_once(once, [this] { pkey = BuildPkey(); });
    return pkey;
  }

  EC_KEY* SigningKey() const {
    std::call_once(ec_once, [this] { ec_key = BuildSigningKey(); });
    return ec_key;
  }

  // Only the private scalar: signing needs nothing else, and the signature is checked against
  // the stored public key afterwards.
  EC_KEY* BuildSigningKey() const {
    EcKey key(EC_KEY_new());
    SecretBn d(BN_secure_new());
    if (!key || !d) errors::OutOfMemory();
    BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()),
              static_cast<int>(scalar.size()), d.get());
    if (EC_KEY_set_group(key.get(), Group(curve)) != 1 ||
        EC_KEY_set_private_key(key.get(), d.get()) != 1) {
      return nullptr;
    }
    return key.release();
  }

  EVP_PKEY* BuildPkey() const {
    const CurveInfo* info = Info(curve);
    Bn d(BN_secure_new());
    if (!d) errors::OutOfMemory();
    BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()),
              static_cast<int>(scalar.size()), d.get());
    Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> bld(OSSL_PARAM_BLD_new());
    if (!bld) errors::OutOfMemory();
    const std::string group_name(info->openssl_name);
    if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group_name.c_str(),
                                        0) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                         public_key.point.data(), public_key.point.size()) != 1) {
      return nullptr;
    }
    Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* out = nullptr;
    if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
        EVP_PKEY_fromdata(pctx.get(), &out, EVP_PKEY_KEYPAIR, params.get()) != 1) {
      return nullptr;
    }
    return out;
  }
};

}  // namespace internal

namespace {

const std::string kNoBytes;
const PublicKey kNoPublicKey;

// The scalar in the curve's width; `scalar` must already be in range.
std::string PadScalar(const CurveInfo& info, std::string_view scalar) {
  Bn d(BN_secure_new());
  if (!d) errors::OutOfMemory();
  BN_bin2bn(reinterpret_cast<const unsigned char*>(scalar.data()), static_cast<int>(scalar.size()),
            d.get());
  std::string out(info.scalar_size, '\0');
  BN_bn2binpad(d.get(), reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(out.size()));
  return out;
}

std::shared_ptr<internal::KeyState> NewState(const CurveInfo& info, std::string scalar,
                                             std::string point) {
  auto state = std::make_shared<internal::KeyState>();
  state->curve = info.curve;
  state->scalar = std::move(scalar);
  state->public_key.algorithm = std::string(kOidEcPublicKey);
  state->public_key.curve = info.curve;
  state->public_key.spki = EcSpki(info, point);
  state->public_key.point = std::move(point);
  return state;
}

}  // namespace

PrivateKey::PrivateKey() = default;
PrivateKey::~PrivateKey() = default;
PrivateKey::PrivateKey(const PrivateKey& other) = default;
PrivateKey& PrivateKey::operator=(const PrivateKey& other) = default;
PrivateKey::PrivateKey(PrivateKey&& other) noexcept = default;
PrivateKey& PrivateKey::operator=(PrivateKey&& other) noexcept = default;
PrivateKey::PrivateKey(std::shared_ptr<const internal::KeyState> state)
    : state_(std::move(state)) {}

bool PrivateKey::empty() const { return state_ == nullptr; }
Curve PrivateKey::curve() const { return state_ ? state_->curve : Curve::kNone; }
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
  auto c = RandomScalar(curve);
  if (!c) return std::unexpected(c.error());
  std::string scalar(info->scalar_size, '\0');
  BN_bn2binpad(c->get(), reinterpret_cast<unsigned char*>(scalar.data()),
               static_cast<int>(scalar.size()));
  auto key = FromScalar(curve, scalar);
  OPENSSL_cleanse(scalar.data(), scalar.size());
  return key;
}

std::expected<PrivateKey, errors::Error> PrivateKey::FromScalar(Curve curve,
                                                                std::string_view scalar) {
  const CurveInfo* info = Info(curve);
  if (info == nullptr) return std::unexpected(errors::New("x509: unsupported elliptic curve"));
  if (!ScalarInRange(curve, scalar)) {
    return std::unexpected(errors::New("x509: invalid elliptic curve private key value"));
  }
  const EC_GROUP* group = Group(curve);
  std::string padded = PadScalar(*info, scalar);
  Bn d(BN_secure_new());
  BnCtx ctx(BN_CTX_new());
  Point pub(EC_POINT_new(group));
  if (!d || !ctx || !pub) errors::OutOfMemory();
  BN_bin2bn(reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()),
            d.get());
  if (EC_POINT_mul(group, pub.get(), d.get(), nullptr, nullptr, ctx.get()) != 1) {
    return std::unexpected(OpenSslError("public point computation"));
  }
  std::string point = Uncompressed(group, pub.get(), ctx.get());
  if (point.empty()) return std::unexpected(OpenSslError("point conversion"));
  return PrivateKey(NewState(*info, std::move(padded), std::move(point)));
}

std::expected<std::string, errors::Error> MarshalECPrivateKey(const PrivateKey& key) {
  const CurveInfo* info = Info(key.curve());
  if (key.empty() || info == nullptr) {
    return std::unexpected(errors::New("x509: no EC private key to marshal"));
  }
  der::Builder b;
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
  if (!ScalarInRange(info->curve, priv.Rest())) {
    return fail("private value is zero or not below the curve's order");
  }
  if (has_pub) {
    std::string point = ValidPoint(*info, bits);
    if (point.empty()) return fail("the public key is not a point on the curve");
    return PrivateKey(NewState(*info, PadScalar(*info, priv.Rest()), std::move(point)));
  }
  auto key = PrivateKey::FromScalar(info->curve, priv.Rest());
  if (!key)
    return std::unexpected(errors::Wrap(key.error(), "x509: failed to parse EC private key"));
  return key;
}

std::expected<std::string, errors::Error> SignDigest(const PrivateKey& key,
                                                     std::string_view digest) {
  const auto failed = [] {
    ERR_clear_error();
    return std::unexpected(errors::New("ecdsa: OpenSSL could not compute the signature"));
  };
  if (key.empty()) return std::unexpected(errors::New("ecdsa: no private key to sign with"));
  EC_KEY* ec = key.state_->SigningKey();
  const EC_GROUP* group = Group(key.curve());
  const BIGNUM* order = EC_GROUP_get0_order(group);
  BN_MONT_CTX* order_mont = EC_GROUP_get_mont_data(group);
  BnCtx ctx(BN_CTX_secure_new());
  Bn exponent(BN_dup(order)), x(BN_new()), r(BN_new());
  SecretBn k_inverse(BN_secure_new());
  Point kg(EC_POINT_new(group));
  if (!ctx || !exponent || !x || !r || !k_inverse || !kg) errors::OutOfMemory();
  if (ec == nullptr || order_mont == nullptr || BN_sub_word(exponent.get(), 2) != 1) {
    return failed();
  }
  // A zero r or s asks for a new nonce; either has a chance of about 1/n, so a few tries are
  // plenty and more would only hide a broken random source.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto k = RandomScalar(key.curve());
    if (!k) return std::unexpected(k.error());
    // r = x(kG) mod n; the generator multiplication is constant-time for a CONSTTIME scalar.
    if (EC_POINT_mul(group, kg.get(), k->get(), nullptr, nullptr, ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group, kg.get(), x.get(), nullptr, ctx.get()) != 1 ||
        BN_nnmod(r.get(), x.get(), order, ctx.get()) != 1) {
      return failed();
    }
    if (BN_is_zero(r.get())) continue;
    // k^-1 = k^(n-2) mod the prime n, without branching on k's bits.
    if (BN_mod_exp_mont_consttime(k_inverse.get(), k->get(), exponent.get(), order, ctx.get(),
                                  order_mont) != 1) {
      return failed();
    }
    Sig sig(ECDSA_do_sign_ex(reinterpret_cast<const unsigned char*>(digest.data()),
                             static_cast<int>(digest.size()), k_inverse.get(), r.get(), ec));
    if (!sig) {
      if (ERR_GET_REASON(ERR_peek_last_error()) == EC_R_NEED_NEW_SETUP_VALUES) {  // s == 0
        ERR_clear_error();
        continue;
      }
      return failed();
    }
    const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (len <= 0) return failed();
    std::string out(static_cast<size_t>(len), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    if (i2d_ECDSA_SIG(sig.get(), &p) != len) return failed();
    return out;
  }
  return failed();
}

bool VerifyDigest(const PublicKey& key, std::string_view digest, std::string_view signature) {
  if (!key.IsEc()) return false;
  const EC_GROUP* group = Group(key.curve);
  EcKey ec(EC_KEY_new());
  BnCtx ctx(BN_CTX_new());
  Point point(EC_POINT_new(group));
  if (!ec || !ctx || !point) errors::OutOfMemory();
  // ECDSA_verify also refuses a signature that is not the DER encoding of its two integers.
  const bool ok = EC_KEY_set_group(ec.get(), group) == 1 &&
                  EC_POINT_oct2point(group, point.get(),
                                     reinterpret_cast<const unsigned char*>(key.point.data()),
                                     key.point.size(), ctx.get()) == 1 &&
                  EC_KEY_set_public_key(ec.get(), point.get()) == 1 &&
                  ECDSA_verify(0, reinterpret_cast<const unsigned char*>(digest.data()),
                               static_cast<int>(digest.size()),
                               reinterpret_cast<const unsigned char*>(signature.data()),
                               static_cast<int>(signature.size()), ec.get()) == 1;
  // Touching the error queue loads OpenSSL's error strings (about a tenth of a short run),
  // so it is cleared only when something failed.
  if (!ok) ERR_clear_error();
  return ok;
}

}  // namespace pki
