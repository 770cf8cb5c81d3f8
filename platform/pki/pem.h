// PEM armour: a strict writer and a forgiving reader of the RFC 7468 text form.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace pki {

struct PemBlock {
  std::string label;  // "CERTIFICATE", "PRIVATE KEY", ...
  std::string bytes;  // the decoded body (DER)
};

// "-----BEGIN <label>-----\n", the base64 of `der` (standard alphabet, "=" padding) in
// lines of 64 characters with the last one holding the rest, each ending in "\n", then
// "-----END <label>-----\n". No headers, no carriage returns, nothing around the block.
// An empty `der` gives the two label lines alone.
std::string EncodePem(std::string_view label, std::string_view der);

// The first well-formed block of `text`, or NoPemError() when there is none.
// - A block opens with a line that begins with "-----BEGIN " at the very start of the text
//   or right after a "\n"; what comes before is ignored. The rest of that line up to a
//   closing "-----" is the label (any label, empty included), and nothing may follow it on
//   the line but blanks, tabs and a "\r".
// - Header lines ("name: value") right after the opening line are skipped, and so is a
//   blank line that ends them.
// - The body runs to a line "-----END <same label>-----" with only blanks, tabs and "\r"
//   after it on that line (or the end of the text). It is base64 with padding; line
//   breaks, blanks and tabs in it are ignored, any other stray character breaks the block.
// - A broken block is skipped and the search goes on after its opening line; whatever
//   follows the first good block is ignored.
// The work is linear in the text's length, however many broken blocks it holds.
[[nodiscard]] std::expected<PemBlock, errors::Error> DecodePem(std::string_view text);

// "can't decode PEM file": what DecodePem returns for text without a good block, always the
// same error value.
const errors::Error& NoPemError();

}  // namespace pki
