#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <span>

#include "platform/pki/openssl.h"
#include "platform/pki/openssl_internal.h"
#include "platform/pki/random.h"

namespace pki::internal {
namespace {

// The failure of the last draw on this thread that failed, until a watch clears it.
thread_local errors::Error random_failure;

// A random generator for OpenSSL's provider interface that reads the current RandomSource on
// every request. It keeps no state: the source is as good as a generator gets (the kernel's by
// default), so a generator seeded from it would add nothing but a place for a test source to
// hide behind.
namespace source {

constexpr char kProvider[] = "pki-random";
constexpr char kAlgorithm[] = "PKI-RANDOM";
constexpr char kProperties[] = "provider=pki-random";

// OpenSSL reads a null context as a failure, so every generator gets this one.
int shared_context;

void* NewContext(void*, void*, const OSSL_DISPATCH*) noexcept { return &shared_context; }
void FreeContext(void*) noexcept {}
int Instantiate(void*, unsigned int, int, const unsigned char*, size_t,
                const OSSL_PARAM[]) noexcept {
  return 1;
}
int Uninstantiate(void*) noexcept { return 1; }
int EnableLocking(void*) noexcept { return 1; }  // nothing to lock

// A source stuck at zero octets would make OpenSSL's key generation draw again for ever (a
// zero scalar is no key), so from 16 octets on an all-zero answer, which a working source
// gives with odds of 2^-128, counts as a failure.
constexpr size_t kZeroCheckSize = 16;

int Generate(void*, unsigned char* out, size_t size, unsigned int, int, const unsigned char*,
             size_t) noexcept {
  errors::Error err = ReadRandom(std::span<uint8_t>(out, size));
  if (!err && size >= kZeroCheckSize &&
      std::all_of(out, out + size, [](unsigned char c) { return c == 0; })) {
    err = errors::New("crypto/rand: the random source gave only zero octets");
  }
  if (!err) return 1;
  random_failure = std::move(err);
  return 0;
}

// OpenSSL splits requests at the largest size a generator reports; any size would do here.
constexpr size_t kMaxRequest = size_t{1} << 16;

const OSSL_PARAM* GettableParams(void*, void*) noexcept {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_int(OSSL_RAND_PARAM_STATE, nullptr),
      OSSL_PARAM_uint(OSSL_RAND_PARAM_STRENGTH, nullptr),
      OSSL_PARAM_size_t(OSSL_RAND_PARAM_MAX_REQUEST, nullptr),
      OSSL_PARAM_END,
  };
  return params;
}

int GetParams(void*, OSSL_PARAM params[]) noexcept {
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STATE);
  if (p != nullptr && OSSL_PARAM_set_int(p, EVP_RAND_STATE_READY) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_STRENGTH);
  if (p != nullptr && OSSL_PARAM_set_uint(p, 256) != 1) return 0;
  p = OSSL_PARAM_locate(params, OSSL_RAND_PARAM_MAX_REQUEST);
  if (p != nullptr && OSSL_PARAM_set_size_t(p, kMaxRequest) != 1) return 0;
  return 1;
}

template <typename F>
OSSL_DISPATCH Entry(int id, F* fn) {
  return {id, reinterpret_cast<void (*)()>(fn)};
}

const OSSL_DISPATCH kRandFunctions[] = {
    Entry(OSSL_FUNC_RAND_NEWCTX, NewContext),
    Entry(OSSL_FUNC_RAND_FREECTX, FreeContext),
    Entry(OSSL_FUNC_RAND_INSTANTIATE, Instantiate),
    Entry(OSSL_FUNC_RAND_UNINSTANTIATE, Uninstantiate),
    Entry(OSSL_FUNC_RAND_GENERATE, Generate),
    Entry(OSSL_FUNC_RAND_ENABLE_LOCKING, EnableLocking),
    Entry(OSSL_FUNC_RAND_GETTABLE_CTX_PARAMS, GettableParams),
    Entry(OSSL_FUNC_RAND_GET_CTX_PARAMS, GetParams),
    {0, nullptr},
};

const OSSL_ALGORITHM kAlgorithms[] = {
    {kAlgorithm, kProperties, kRandFunctions, "the process's random source"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM* Query(void*, int operation, int* no_cache) noexcept {
  *no_cache = 0;
  return operation == OSSL_OP_RAND ? kAlgorithms : nullptr;
}

const OSSL_DISPATCH kProviderFunctions[] = {
    Entry(OSSL_FUNC_PROVIDER_QUERY_OPERATION, Query),
    {0, nullptr},
};

int Init(const OSSL_CORE_HANDLE*, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
         void** provider_context) noexcept {
  *out = kProviderFunctions;
  *provider_context = nullptr;
  return 1;
}

}  // namespace source

// Failing here means OpenSSL could not allocate: the providers are built in.
OSSL_LIB_CTX* MakeLibrary() {
  // Freeing OpenSSL's tables at exit would only cost time; keys may live until then.
  errors::CheckAlloc(OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1);
  OSSL_LIB_CTX* library = errors::CheckAlloc(OSSL_LIB_CTX_new());
  // Every generator OpenSSL makes in the context (the seed source and the three generators
  // fed from it) is the source above.
  errors::CheckAlloc(
      OSSL_PROVIDER_add_builtin(library, source::kProvider, source::Init) == 1 &&
      OSSL_PROVIDER_load(library, source::kProvider) != nullptr &&
      OSSL_PROVIDER_load(library, "default") != nullptr &&
      RAND_set_seed_source_type(library, source::kAlgorithm, source::kProperties) == 1 &&
      RAND_set_DRBG_type(library, source::kAlgorithm, source::kProperties, nullptr, nullptr) == 1);
  return library;
}

}  // namespace

// Never freed: keys and groups made in the context may live until the process ends.
OSSL_LIB_CTX* Library() {
  static OSSL_LIB_CTX* const library = MakeLibrary();
  return library;
}

RandomWatch::RandomWatch() { random_failure = {}; }
RandomWatch::~RandomWatch() { random_failure = {}; }

errors::Error RandomWatch::Failure(errors::Error otherwise) const {
  ERR_clear_error();
  return random_failure ? random_failure : otherwise;
}

}  // namespace pki::internal

namespace pki {

namespace {

// OpenSSL's allocations under this program's policy: a failed one ends the process with
// "out of memory", as the standard library's do here. Passed on, it would come back as some
// unrelated failure ("signature over the certificate does not verify").
void* Allocate(size_t size, const char*, int) {
  void* p = std::malloc(size);
  if (p == nullptr && size != 0) errors::OutOfMemory();
  return p;
}
void* Reallocate(void* p, size_t size, const char*, int) {
  if (size == 0) {
    std::free(p);
    return nullptr;
  }
  void* q = std::realloc(p, size);
  if (q == nullptr) errors::OutOfMemory();
  return q;
}
void Release(void* p, const char*, int) { std::free(p); }

}  // namespace

void InitOpenSslAsSoleUser() {
  // Refused once OpenSSL has allocated anything: then its own functions stay.
  (void)CRYPTO_set_mem_functions(Allocate, Reallocate, Release);
  (void)OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT |
                                OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS |
                                OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS,
                            nullptr);
}

}  // namespace pki
