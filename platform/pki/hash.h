// Message digests through OpenSSL.
#pragma once

#include <string>
#include <string_view>

namespace pki {

std::string Sha1(std::string_view data);    // 20 octets
std::string Sha256(std::string_view data);  // 32 octets

}  // namespace pki
