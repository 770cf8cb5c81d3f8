// Parsing of HTTP request targets after the generic URI syntax of RFC 3986: either an
// absolute URI ("scheme:...") or an absolute path ("/..."), or "*" alone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace url {

// The parts of a request target, as slices of the parsed text: valid as long as that text is.
struct Url {
  // As written; schemes compare without regard to case (SchemeIs, Scheme).
  std::string_view raw_scheme;
  // Without its "@"; meaningful only when has_user_info.
  std::string_view user_info;
  // Host and port as written, brackets of an IPv6 literal kept ("[fd00::1]:9000").
  std::string_view host;
  // The two parts of `host`: the name or bracketed literal, and the digits after its ":"
  // (possibly none, when has_port).
  std::string_view hostname;
  std::string_view port;
  // The rest of an opaque URI ("ctl" of "http:ctl"); such a URI has no host or path.
  std::string_view opaque;
  // The path, fragment included: request targets do not carry fragments apart.
  std::string_view path;
  // What follows the first "?", unvalidated; meaningful only when has_query.
  std::string_view raw_query;
  bool has_authority = false;
  bool has_user_info = false;
  bool has_port = false;
  bool has_query = false;

  // The scheme in lower case.
  std::string Scheme() const;
  // Whether the scheme equals `lower`, which must be in lower case.
  bool SchemeIs(std::string_view lower) const {
    if (raw_scheme.size() != lower.size()) return false;
    for (size_t i = 0; i < lower.size(); ++i) {
      char c = raw_scheme[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower[i]) return false;
    }
    return true;
  }

  friend bool operator==(const Url&, const Url&) = default;
};

// The parts of `text`, or an error that says what is wrong with it, such as
// `invalid port ":80a" after host`.
[[nodiscard]] std::expected<Url, errors::Error> ParseRequestUri(std::string_view text);

}  // namespace url
