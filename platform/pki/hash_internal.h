// Message digests through OpenSSL.
#pragma once

#include <string>
#include <string_view>

namespace pki {

std::string Sha1(std::string_view data);    // 20 octets
std::string Sha256(std::string_view data);  // 32 octets
std::string Sha384(std::string_view data);  // 48 octets
std::string Sha512(std::string_view data);  // 64 octets

}  // namespace pki
