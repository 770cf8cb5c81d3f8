#include "platform/pki/pem.h"
namespace pki {
std::string EncodePem(std::string_view, std::string_view) { return {}; }
std::optional<PemBlock> DecodePem(std::string_view) { return std::nullopt; }
}  // namespace pki
