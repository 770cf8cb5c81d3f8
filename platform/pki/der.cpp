#include "platform/pki/der.h"
namespace pki::der {
std::optional<std::string> EncodeOid(std::string_view) { return std::nullopt; }
std::optional<std::string> DecodeOid(std::string_view) { return std::nullopt; }
}  // namespace pki::der
