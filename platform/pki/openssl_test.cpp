#include "platform/pki/openssl.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <string>

namespace pki {
namespace {

// A process that uses OpenSSL through this package alone ends on a failed allocation inside
// OpenSSL, as on any other, instead of carrying on with an error that names something else.
TEST(OpenSslAsSoleUserDeathTest, AFailedAllocationInsideOpenSslIsOutOfMemory) {
  // A fresh process, in which OpenSSL has not started yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Under AddressSanitizer the failed allocation must come back as null, as it does without.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan ? asan : "") + ":allocator_may_return_null=1";
  setenv("ASAN_OPTIONS", options.c_str(), 1);
  // More than any address space holds.
  constexpr size_t kTooMuch = size_t{1} << 62;
  EXPECT_DEATH(
      {
        InitOpenSslAsSoleUser();
        OPENSSL_free(OPENSSL_malloc(kTooMuch));
      },
      "(^|\n)out of memory\n");
  EXPECT_DEATH(
      {
        InitOpenSslAsSoleUser();
        void* p = OPENSSL_malloc(16);
        OPENSSL_free(OPENSSL_realloc(p, kTooMuch));
      },
      "(^|\n)out of memory\n");
}

}  // namespace
}  // namespace pki
