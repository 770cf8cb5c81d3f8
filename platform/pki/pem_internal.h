// The PEM reader's inner steps, reachable for its tests and fuzzer.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/pki/pem.h"

namespace pki::internal {

// DecodePem, adding to `examined` the bytes its scans looked at: a measure of its work that
// does not depend on the machine.
[[nodiscard]] std::expected<PemBlock, errors::Error> DecodePemCounted(std::string_view text,
                                                                      uint64_t& examined);

// The same rules applied one opening line at a time, each block read afresh from its own
// line. Plain, but quadratic in the number of broken blocks: kept as the reference that
// DecodePem is held to.
[[nodiscard]] std::expected<PemBlock, errors::Error> DecodePemReference(std::string_view text);

}  // namespace pki::internal
