// Signing's inner steps, reachable for its tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/pki/key.h"

namespace pki::internal {

// The first nonce that signing with the private `scalar` over `digest` tries, given `extra`
// as its fresh random octets, in the order's width. With no `extra` it is the deterministic
// nonce of RFC 6979 with HMAC-SHA-256.
std::string FirstNonce(Curve curve, std::string_view scalar, std::string_view digest,
                       std::string_view extra);

}  // namespace pki::internal
