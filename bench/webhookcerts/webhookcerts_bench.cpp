// The cost of making a certificate set from nothing, next to the bare crypto it cannot avoid
// (two P-256 key pairs, two ECDSA-SHA256 signatures, two verifications), and of checking a
// set that stays.
#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pkg/controllers/webhookcerts/certs.h"
#include "platform/pki/pem.h"

namespace {

using chronos::kHour;
using chronos::Time;

// Unlike assert, this stays active when NDEBUG is defined. It ends the whole process, so no later
// benchmark runs after a failure, whereas SkipWithError would end only the one benchmark.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::abort();
  }
}

// Returns a new key that the caller owns and must release with EVP_PKEY_free.
EVP_PKEY* GenerateP256() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
  EVP_PKEY* key = nullptr;
  // The steps must run in this order, and && stops at the first that fails, so a null ctx never
  // reaches the calls after it. The key pointer starts out null, which makes EVP_PKEY_keygen
  // allocate the key.
  Check(ctx && EVP_PKEY_keygen_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1) == 1 &&
            EVP_PKEY_keygen(ctx, &key) == 1,
        "keygen");
  EVP_PKEY_CTX_free(ctx);
  return key;
}

std::vector<unsigned char> Sign(EVP_PKEY* key, const std::string& message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t size = 0;
  Check(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1, "sign init");
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  // With a null buffer the call signs nothing and only stores an upper bound for the signature's
  // length.
  Check(EVP_DigestSign(ctx, nullptr, &size, data, message.size()) == 1, "sign size");
  std::vector<unsigned char> sig(size);
  Check(EVP_DigestSign(ctx, sig.data(), &size, data, message.size()) == 1, "sign");
  // A DER-encoded ECDSA signature varies in length. For P-256 the bound is 72 bytes; if the
  // signature takes 70, the second call sets size to 70 and the two spare bytes are cut off here.
  sig.resize(size);
  EVP_MD_CTX_free(ctx);
  return sig;
}

// Returns false both for a signature that does not match and for a failure inside OpenSSL. The
// comparison with 1 matters, since EVP_DigestVerify may return a negative value on error, which
// would count as true in a plain test.
bool Verify(EVP_PKEY* key, const std::string& message, const std::vector<unsigned char>& sig) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, sig.data(), sig.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// The floor: what a set made from nothing costs in public-key operations alone.
void BM_SixCryptoOperations(benchmark::State& state) {
  const std::string tbs(450, 'x');  // about a TBSCertificate's size
  for (auto _ : state) {
    EVP_PKEY* root = GenerateP256();
    EVP_PKEY* server = GenerateP256();
    auto root_sig = Sign(root, tbs);
    Check(Verify(root, tbs, root_sig), "verify root");
    // The root key signs this body too, as a root CA signs its server certificate. The server key
    // is only generated, never used to sign. The added letter makes the second message differ from
    // the first.
    auto server_sig = Sign(root, tbs + "s");
    Check(Verify(root, tbs + "s", server_sig), "verify server");
    benchmark::DoNotOptimize(server);
    EVP_PKEY_free(root);
    EVP_PKEY_free(server);
  }
}
BENCHMARK(BM_SixCryptoOperations)->Unit(benchmark::kMicrosecond);

void BM_ValidateCertsNoMaterial(benchmark::State& state) {
  webhookcerts::Init();
  webhookcerts::Certs certs;
  certs.Domain = "lumiagent-webhook.lumiagent.svc";
  // 87600 hours are 3650 days, or ten years of 365 days.
  certs.RootCertExpiry = 87600 * kHour;
  certs.ServerCertExpiry = 87600 * kHour;
  for (auto _ : state) {
    // ValidateCerts returns an error object that tests true on failure, hence the negation.
    // SrcData is never filled in this benchmark, unlike in the next one.
    Check(!certs.ValidateCerts(), "ValidateCerts");
    benchmark::DoNotOptimize(certs.Data);
  }
}
BENCHMARK(BM_ValidateCertsNoMaterial)->Unit(benchmark::kMicrosecond);

void BM_ValidateCertsValidSetStays(benchmark::State& state) {
  webhookcerts::Init();
  // A fixed time, so that the validity check does not depend on the machine's clock.
  const Time now = Time::FromUnix(1700000000);
  webhookcerts::Certs maker;
  maker.Domain = "lumiagent-webhook.lumiagent.svc";
  maker.Now = now;
  maker.RootCertExpiry = 87600 * kHour;
  maker.ServerCertExpiry = 87600 * kHour;
  Check(!maker.ValidateCerts(), "make set");

  webhookcerts::Certs certs;
  certs.Domain = maker.Domain;
  // One hour into a validity of 87600 hours, well away from either end.
  certs.Now = now.Add(kHour);
  certs.SrcData = maker.Data;
  for (auto _ : state) {
    Check(!certs.ValidateCerts(), "ValidateCerts");
    benchmark::DoNotOptimize(certs.Data);
  }
  // A set made anew would hold fresh keys and differ from the maker's. Equality after the last
  // iteration shows that the loop timed a check and not a creation.
  Check(certs.Data == maker.Data, "set stayed");
}
BENCHMARK(BM_ValidateCertsValidSetStays)->Unit(benchmark::kMicrosecond);

// The parts of the check above, one by one, to see where its time goes.
void BM_CheckParts(benchmark::State& state) {
  webhookcerts::Certs maker;
  maker.Domain = "lumiagent-webhook.lumiagent.svc";
  maker.RootCertExpiry = 87600 * kHour;
  maker.ServerCertExpiry = 87600 * kHour;
  Check(!maker.ValidateCerts(), "make set");
  // Arguments 0 and 1 work on the root certificate, argument 2 on its private key.
  const std::string& pem = *maker.Data.at(state.range(0) == 2 ? "ca.key" : "ca.crt");
  // Decoded before the loop, so cases 1 and 2 time the parsing alone; case 0 times the PEM
  // decoding and leaves der unused.
  const std::string der = pki::DecodePem(pem)->bytes;
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0:
        benchmark::DoNotOptimize(pki::DecodePem(pem));
        break;
      case 1:
        benchmark::DoNotOptimize(pki::ParseCertificate(der));
        break;
      case 2:
        benchmark::DoNotOptimize(pki::ParseECPrivateKey(der));
        break;
    }
  }
}
// The argument's name lists the three parts in the order of their values: 0 decodes, 1 parses the
// certificate, 2 parses the key.
BENCHMARK(BM_CheckParts)
    ->ArgName("decode_parsecert_parsekey")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
