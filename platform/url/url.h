// Parsing of HTTP request targets after the generic URI syntax of RFC 3986: either an
// absolute URI ("scheme:...") or an absolute path ("/..."), or "*" alone.
//
// The parse does not allocate: a UrlView is a set of slices into the parsed text, valid as
// long as that text is. ToOwned makes a copy that stands on its own.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"

namespace url {

// What is wrong with a rejected text.
enum class Fault : uint8_t {
  kEmpty,             // the text is empty
  kControlCharacter,  // a byte below 0x20, or 0x7F
  kMissingScheme,     // the text begins with ":"
  kNotAbsolute,       // neither a scheme nor a leading "/" (and not "*")
  kInvalidUserInfo,   // user information with a character it may not hold
  kInvalidHost,       // a host that is neither a bracketed IPv6 literal nor a name
  kInvalidPort,       // something other than decimal digits after the host's ":"
  kInvalidEscape,     // "%" not followed by two hex digits
};

// The error of a rejected text; errors::As<url::ParseError>(err) finds it.
class ParseError : public errors::ErrorNode {
 public:
  ParseError(Fault fault, std::string piece) : fault(fault), piece(std::move(piece)) {}

  // For example `invalid port ":80a" after host`.
  std::string Message() const override;
  bool HasDetail() const override { return false; }

  const Fault fault;
  // The offending part of the parsed text; empty where the whole text is.
  const std::string piece;
};

struct Url;

// The parts of a request target as slices of the parsed text.
struct UrlView {
  // As written; schemes compare without regard to case (SchemeIs, Scheme).
  std::string_view raw_scheme;
  // Without its "@"; validated, and meaningful only when has_user_info.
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
      // Scheme characters are ASCII letters, digits and "+-."; setting bit 0x20 lowers
      // letters and leaves the others as they are.
      if ((raw_scheme[i] | 0x20) != lower[i]) return false;
    }
    return true;
  }
  Url ToOwned() const;
};

// A UrlView that owns its text; the scheme is in lower case.
struct Url {
  std::string scheme;
  bool has_authority = false;
  std::string user_info;
  bool has_user_info = false;
  std::string host;
  std::string hostname;
  std::string port;
  bool has_port = false;
  std::string opaque;
  std::string path;
  std::string raw_query;
  bool has_query = false;

  friend bool operator==(const Url&, const Url&) = default;
};

// The parts of `text`, or an error whose node is a ParseError.
std::expected<UrlView, errors::Error> ParseRequestUri(std::string_view text);

}  // namespace url
