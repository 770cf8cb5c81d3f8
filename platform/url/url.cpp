#include "platform/url/url.h"

#include <array>
#include <cstdint>

#include "platform/bytes/bytes.h"
#include "platform/strings/strings.h"

namespace url {
namespace {

constexpr size_t kNone = std::string_view::npos;

constexpr bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return bytes::HexValue(c) >= 0; }
char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The character classes of RFC 3986.
constexpr bool IsUnreserved(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
constexpr bool IsSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// The two classes that every accepted text runs through byte by byte (its scheme and its host
// name), looked up in a table: a chain of comparisons per byte made ParseEndpoint a tenth
// slower.
enum : uint8_t { kSchemeChar = 1, kNameChar = 2 };
constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    if (IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.') table[i] |= kSchemeChar;
    if (IsUnreserved(c) || IsSubDelim(c)) table[i] |= kNameChar;
  }
  return table;
}();
bool IsSchemeChar(char c) { return kClasses[static_cast<uint8_t>(c)] & kSchemeChar; }
bool IsNameChar(char c) { return kClasses[static_cast<uint8_t>(c)] & kNameChar; }
// What user information and an IPvFuture literal hold besides escapes.
bool IsNameCharOrColon(char c) { return IsNameChar(c) || c == ':'; }

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool AllHex(std::string_view s) {
  for (char c : s) {
    if (!IsHex(c)) return false;
  }
  return true;
}

// Whether text[i] begins "%" HEXDIG HEXDIG.
bool EscapeAt(std::string_view text, size_t i) {
  return text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2]);
}

// Whether `text` consists of characters that `allowed` takes and well-formed escapes.
bool Consists(std::string_view text, bool (*allowed)(char)) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (allowed(text[i])) continue;
    if (!EscapeAt(text, i)) return false;
    i += 2;
  }
  return true;
}

// Errors are made out of line, so that the checks an accepted text runs through stay small.
[[gnu::cold, gnu::noinline]] errors::Error Rejected(std::string_view message) {
  return errors::New(std::string(message));
}
// `before`, the offending piece quoted, and `after`.
[[gnu::cold, gnu::noinline]] errors::Error Rejected(std::string_view before, std::string_view piece,
                                                    std::string_view after = {}) {
  return errors::New(std::string(before) + strings::Quote(piece) + std::string(after));
}

// The error for the first "%" of `text` that begins no well-formed escape, naming it and at
// most two bytes after it; none when every escape is well formed.
errors::Error CheckEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && !EscapeAt(text, i)) {
      return Rejected("invalid URL escape ", text.substr(i, 3));
    }
  }
  return {};
}

// dec-octet of RFC 3986: 0 to 255 without leading zeros.
bool ValidOctet(std::string_view s) {
  if (s.size() > 1 && s[0] == '0') return false;
  return strings::ParseUint(s, 10, 8).has_value();
}

bool ValidIpv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    size_t dot = s.find('.');
    if ((part < 3) != (dot != kNone)) return false;
    if (!ValidOctet(s.substr(0, dot))) return false;
    s = part < 3 ? s.substr(dot + 1) : std::string_view();
  }
  return true;
}

// IPv6address of RFC 3986: eight 16-bit groups, the last two possibly as an IPv4 address,
// with at most one "::" standing for one or more zero groups.
bool ValidIpv6(std::string_view s) {
  size_t n = s.size();
  size_t i = 0;
  int groups = 0;
  bool compressed = false;
  if (s.starts_with("::")) {
    compressed = true;
    i = 2;
  } else if (s.starts_with(':') || s.empty()) {
    return false;
  }
  while (i < n) {
    size_t end = s.find(':', i);
    if (end == kNone) end = n;
    std::string_view group = s.substr(i, end - i);
    if (group.find('.') != kNone) {
      if (end != n || !ValidIpv4(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4 || !AllHex(group)) return false;
    ++groups;
    if (end == n) break;
    if (end + 1 < n && s[end + 1] == ':') {
      if (compressed) return false;
      compressed = true;
      i = end + 2;
    } else {
      i = end + 1;
      if (i == n) return false;  // a single trailing ":"
    }
  }
  return compressed ? groups <= 7 : groups == 8;
}

// The inside of "[...]": an IPv6 address with an optional zone ("%25" and the zone, after
// RFC 6874), or an IPvFuture literal.
bool ValidIpLiteral(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) {
    size_t dot = s.find('.');
    if (dot == kNone || dot == 1 || dot + 1 == s.size()) return false;
    if (!AllHex(s.substr(1, dot - 1))) return false;
    for (char c : s.substr(dot + 1)) {
      if (!IsNameCharOrColon(c)) return false;
    }
    return true;
  }
  size_t zone = s.find('%');
  if (zone == kNone) return ValidIpv6(s);
  if (!ValidIpv6(s.substr(0, zone))) return false;
  std::string_view id = s.substr(zone);
  return id.starts_with("%25") && id.size() > 3 && Consists(id.substr(3), IsUnreserved);
}

// Checks the authority (the text between "//" and the path) and fills user info and host.
errors::Error ParseAuthority(std::string_view authority, Url& out) {
  std::string_view host = authority;
  // User information ends at the last "@".
  if (size_t at = authority.rfind('@'); at != kNone) {
    std::string_view user = authority.substr(0, at);
    // The user information may hold a password: it is not repeated in the error.
    if (!Consists(user, IsNameCharOrColon)) return Rejected("invalid user information");
    out.user_info = user;
    out.has_user_info = true;
    host = authority.substr(at + 1);
  }
  std::string_view hostname = host;
  size_t port_at = kNone;  // where the port's ":" stands in `host`
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == kNone || !ValidIpLiteral(host.substr(1, close - 1))) {
      std::string_view literal = close == kNone ? host : host.substr(0, close + 1);
      return Rejected("invalid host ", literal);
    }
    hostname = host.substr(0, close + 1);
    if (hostname.size() < host.size()) {
      if (host[hostname.size()] != ':') {
        return Rejected("invalid port ", host.substr(hostname.size()), " after host");
      }
      port_at = hostname.size();
    }
  } else {
    // A name holds no ":", so the first one begins the port.
    size_t i = 0;
    for (; i < host.size() && host[i] != ':'; ++i) {
      if (IsNameChar(host[i])) continue;
      if (EscapeAt(host, i)) {
        i += 2;
        continue;
      }
      std::string_view piece = host[i] == '%' ? host.substr(i, 3) : host.substr(0, host.find(':'));
      return Rejected("invalid host ", piece);
    }
    hostname = host.substr(0, i);
    if (i < host.size()) port_at = i;
  }
  if (port_at != kNone) {
    if (!AllDigits(host.substr(port_at + 1))) {
      return Rejected("invalid port ", host.substr(port_at), " after host");
    }
    out.port = host.substr(port_at + 1);
    out.has_port = true;
  }
  out.host = host;
  out.hostname = hostname;
  return {};
}

}  // namespace

std::string Url::Scheme() const {
  std::string lower(raw_scheme);
  for (char& c : lower) c = ToLower(c);
  return lower;
}

std::expected<Url, errors::Error> ParseRequestUri(std::string_view text) {
  if (text.empty()) return std::unexpected(Rejected("empty URL"));
  if (bytes::FindFirst<bytes::Set<bytes::kControl | bytes::kDelete>>(text) != text.size()) {
    return std::unexpected(Rejected("invalid control character in URL"));
  }

  Url out;
  std::string_view rest = text;
  if (IsAlpha(text[0])) {
    size_t i = 1;
    while (i < text.size() && IsSchemeChar(text[i])) ++i;
    if (i < text.size() && text[i] == ':') {
      out.raw_scheme = text.substr(0, i);
      rest = text.substr(i + 1);
    }
  } else if (text[0] == ':') {
    return std::unexpected(Rejected("missing protocol scheme"));
  }

  if (size_t q = rest.find('?'); q != kNone) {
    out.raw_query = rest.substr(q + 1);
    out.has_query = true;
    rest = rest.substr(0, q);
  }

  if (out.raw_scheme.empty()) {
    // Origin form or "*": a request target without a scheme never has an authority, so
    // "//host" is a path here. The asterisk form is the whole target alone: "*?x" is none.
    if (text != "*" && !rest.starts_with('/'))
      return std::unexpected(Rejected("invalid URI for request"));
  } else if (!rest.starts_with('/')) {
    if (errors::Error err = CheckEscapes(rest)) return std::unexpected(std::move(err));
    out.opaque = rest;
    return out;
  } else if (rest.starts_with("//")) {
    // The authority runs to the next "/".
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    if (errors::Error err = ParseAuthority(authority, out)) return std::unexpected(std::move(err));
    out.has_authority = true;
    rest = rest.substr(2 + authority.size());
  }

  if (errors::Error err = CheckEscapes(rest)) return std::unexpected(std::move(err));
  out.path = rest;
  return out;
}

}  // namespace url
