#include "platform/pki/hash_internal.h"

#include <openssl/evp.h>

#include "platform/pki/openssl_internal.h"

namespace pki {
namespace {

std::string Digest(internal::Digest which, std::string_view data) {
  const EVP_MD* md = internal::DigestMethod(which);
  std::string out(static_cast<size_t>(EVP_MD_get_size(md)), '\0');
  // A digest fails only when it cannot allocate its context.
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), nullptr,
                 md, nullptr) != 1) {
    errors::OutOfMemory();
  }
  return out;
}

}  // namespace

std::string Sha1(std::string_view data) { return Digest(internal::Digest::kSha1, data); }
std::string Sha256(std::string_view data) { return Digest(internal::Digest::kSha256, data); }
std::string Sha384(std::string_view data) { return Digest(internal::Digest::kSha384, data); }
std::string Sha512(std::string_view data) { return Digest(internal::Digest::kSha512, data); }

}  // namespace pki
