// Message digests through OpenSSL.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pki {

std::string Sha1(std::string_view data);    // 20 octets
std::string Sha256(std::string_view data);  // 32 octets
std::string Sha384(std::string_view data);  // 48 octets
std::string Sha512(std::string_view data);  // 64 octets

// HMAC-SHA-256 (RFC 2104) under `key` of the concatenation of `parts`. Built on the plain
// SHA-256 above for the same reason; the signing nonce takes a dozen of these per signature.
// The caller clears the result when it is secret.
std::array<uint8_t, 32> HmacSha256(std::string_view key,
                                   std::initializer_list<std::string_view> parts);

}  // namespace pki
