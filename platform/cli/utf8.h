// UTF-8 decoding shared by the quoting and the parser; not part of the package's interface.
#pragma once

#include <cstddef>
#include <string_view>

namespace cli::detail {

// Decodes the first character of a non-empty `s`. Malformed input (bad lead or
// continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short) gives false
// and width 1.
bool DecodeRune(std::string_view s, char32_t& rune, size_t& width);

}  // namespace cli::detail
