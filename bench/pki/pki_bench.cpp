// Cost of the crypto operations behind a certificate set, and of our own encoding and parsing
// around them.
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "platform/pki/cert.h"
#include "platform/pki/hash_internal.h"
#include "platform/pki/key.h"
#include "platform/pki/pem.h"

namespace pki {
namespace {

Certificate RootDescription() {
  Certificate c;
  c.serial = BigInt::FromBytes(std::string(16, '\xa5'));
  c.subject.attributes = {{std::string(kOidCountry), "CN"},
                          {std::string(kOidProvince), "Torhal"},
                          {std::string(kOidLocality), "Pelmar"},
                          {std::string(kOidOrganization), "Corvane"},
                          {std::string(kOidOrganizationalUnit), "LumiAgent Webhook"},
                          {std::string(kOidCommonName), "lumiagent-webhook.lumiagent.svc"}};
  c.not_before = chronos::Time::FromCivil({2024, 1, 1, 0, 0, 0, 0});
  c.not_after = c.not_before.Add(chronos::kHour * 8760);
  c.key_usage = kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment | kKeyUsageCertSign;
  c.ext_key_usage = {std::string(kOidServerAuth)};
  c.basic_constraints_valid = true;
  c.is_ca = true;
  return c;
}

void BM_GenerateKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PrivateKey::Generate());
}
BENCHMARK(BM_GenerateKey);

// OpenSSL's generation in its default context, with its own generator of random octets, for
// comparison with ours (the same generation in our context, reading our random source).
void BM_OpenSslKeygen(benchmark::State& state) {
  for (auto _ : state) {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    benchmark::DoNotOptimize(pkey);
    EVP_PKEY_free(pkey);
  }
}
BENCHMARK(BM_OpenSslKeygen);

// The signing and verification certificates use (SHA-256 of a certificate-sized body, then
// ECDSA by OpenSSL with its nonce from our random source).
void BM_EcdsaSign(benchmark::State& state) {
  auto key = PrivateKey::Generate();
  const std::string tbs(400, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(SignDigest(*key, Sha256(tbs)));
}
BENCHMARK(BM_EcdsaSign);

void BM_EcdsaVerify(benchmark::State& state) {
  auto key = PrivateKey::Generate();
  const std::string tbs(400, 'x');
  const std::string sig = *SignDigest(*key, Sha256(tbs));
  for (auto _ : state) benchmark::DoNotOptimize(VerifyDigest(key->public_key(), Sha256(tbs), sig));
}
BENCHMARK(BM_EcdsaVerify);

// OpenSSL's EVP route over the same key, for comparison.
void BM_OpenSslEvpSign(benchmark::State& state) {
  auto key = PrivateKey::Generate();
  const std::string tbs(400, 'x');
  unsigned char sig[80];
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = sizeof sig;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key->pkey());
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size());
    EVP_MD_CTX_free(ctx);
  }
}
BENCHMARK(BM_OpenSslEvpSign);

void BM_OpenSslEvpVerify(benchmark::State& state) {
  auto key = PrivateKey::Generate();
  const std::string tbs(400, 'x');
  const std::string sig = *SignDigest(*key, Sha256(tbs));
  for (auto _ : state) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key->pkey());
    benchmark::DoNotOptimize(
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                         reinterpret_cast<const unsigned char*>(tbs.data()), tbs.size()));
    EVP_MD_CTX_free(ctx);
  }
}
BENCHMARK(BM_OpenSslEvpVerify);

// A key's encodings as certificates and key files hold them. Ours: the SEC 1 structure here
// (the SubjectPublicKeyInfo, a structure of the same kind, is written by the same writer when
// the key is made). OpenSSL's encoders give the same octets, which a test holds, at a cost
// that a certificate run could not carry.
void BM_EncodeKeyOurs(benchmark::State& state) {
  auto key = PrivateKey::Generate();
  for (auto _ : state) benchmark::DoNotOptimize(MarshalECPrivateKey(*key));
}
BENCHMARK(BM_EncodeKeyOurs);

void BM_EncodeKeyOpenSsl(benchmark::State& state) {
  auto key = PrivateKey::Generate();
  for (auto _ : state) {
    for (auto encode : {i2d_PUBKEY, i2d_PrivateKey}) {
      unsigned char* der = nullptr;
      benchmark::DoNotOptimize(encode(key->pkey(), &der));
      OPENSSL_free(der);
    }
  }
}
BENCHMARK(BM_EncodeKeyOpenSsl);

// Encoding, signing and the verification right after.
void BM_CreateCertificate(benchmark::State& state) {
  auto key = PrivateKey::Generate();
  const Certificate desc = RootDescription();
  for (auto _ : state)
    benchmark::DoNotOptimize(CreateCertificate(desc, desc, key->public_key(), *key));
}
BENCHMARK(BM_CreateCertificate);

void BM_DecodeAndParseCertificate(benchmark::State& state) {
  auto key = PrivateKey::Generate();
  const Certificate desc = RootDescription();
  const std::string pem =
      EncodePem("CERTIFICATE", *CreateCertificate(desc, desc, key->public_key(), *key));
  for (auto _ : state) benchmark::DoNotOptimize(ParseCertificate(DecodePem(pem)->bytes));
}
BENCHMARK(BM_DecodeAndParseCertificate);

void BM_DecodeAndParseKey(benchmark::State& state) {
  auto key = PrivateKey::Generate();
  const std::string pem = EncodePem("PRIVATE KEY", *MarshalECPrivateKey(*key));
  for (auto _ : state) benchmark::DoNotOptimize(ParseECPrivateKey(DecodePem(pem)->bytes));
}
BENCHMARK(BM_DecodeAndParseKey);

}  // namespace
}  // namespace pki
