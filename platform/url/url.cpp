#include "platform/url/url.h"

#include <array>
#include <memory>

#include "platform/bytes/bytes.h"
#include "platform/strings/strings.h"

namespace url {
namespace {

enum CharClass : uint8_t {
  kAlpha = 1 << 0,
  kDigit = 1 << 1,
  kHex = 1 << 2,
  kUnreserved = 1 << 3,  // ALPHA / DIGIT / "-" / "." / "_" / "~"
  kSubDelim = 1 << 4,    // "!" / "$" / "&" / "'" / "(" / ")" / "*" / "+" / "," / ";" / "="
  kSchemeTail = 1 << 5,  // ALPHA / DIGIT / "+" / "-" / "."
};

constexpr std::array<uint8_t, 256> MakeTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[c] |= kAlpha | kUnreserved | kSchemeTail;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kAlpha | kUnreserved | kSchemeTail;
  for (int c = '0'; c <= '9'; ++c) table[c] |= kDigit | kHex | kUnreserved | kSchemeTail;
  for (int c = 'a'; c <= 'f'; ++c) table[c] |= kHex;
  for (int c = 'A'; c <= 'F'; ++c) table[c] |= kHex;
  for (char c : std::string_view("-._~")) table[static_cast<uint8_t>(c)] |= kUnreserved;
  for (char c : std::string_view("!$&'()*+,;=")) table[static_cast<uint8_t>(c)] |= kSubDelim;
  for (char c : std::string_view("+-.")) table[static_cast<uint8_t>(c)] |= kSchemeTail;
  return table;
}

constexpr std::array<uint8_t, 256> kTable = MakeTable();

inline bool Is(char c, uint8_t classes) { return (kTable[static_cast<uint8_t>(c)] & classes) != 0; }

// Whether text[i] begins "%" HEXDIG HEXDIG.
inline bool EscapeAt(std::string_view text, size_t i) {
  return i + 2 < text.size() && Is(text[i + 1], kHex) && Is(text[i + 2], kHex);
}

// The text from a "%" that is not a well-formed escape: the "%" and at most two more bytes.
inline std::string_view BadEscape(std::string_view text, size_t i) { return text.substr(i, 3); }

// Checks that every "%" of `text` starts a well-formed escape.
inline const char* FindBadEscape(std::string_view text) {
  // A plain loop: the texts are short, and a library search costs more to call.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && !EscapeAt(text, i)) return text.data() + i;
  }
  return nullptr;
}

// Checks that `text` consists of `allowed` characters and well-formed escapes. On failure
// returns the position of the first offender.
inline size_t FindInvalid(std::string_view text, uint8_t allowed, bool colon_allowed) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (Is(c, allowed) || (colon_allowed && c == ':')) continue;
    if (c == '%' && EscapeAt(text, i)) {
      i += 2;
      continue;
    }
    return i;
  }
  return std::string_view::npos;
}

// dec-octet of RFC 3986: 0 to 255 without leading zeros.
bool ValidOctet(std::string_view s) {
  if (s.size() > 1 && s[0] == '0') return false;
  return strings::ParseUint(s, 10, 8).has_value();
}

bool ValidIpv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    size_t dot = s.find('.');
    if ((part < 3) != (dot != std::string_view::npos)) return false;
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
    if (end == std::string_view::npos) end = n;
    std::string_view group = s.substr(i, end - i);
    if (group.find('.') != std::string_view::npos) {
      if (end != n || !ValidIpv4(group)) return false;
      groups += 2;
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    for (char c : group) {
      if (!Is(c, kHex)) return false;
    }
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
    if (dot == std::string_view::npos || dot == 1 || dot + 1 == s.size()) return false;
    for (char c : s.substr(1, dot - 1)) {
      if (!Is(c, kHex)) return false;
    }
    for (char c : s.substr(dot + 1)) {
      if (!Is(c, kUnreserved | kSubDelim) && c != ':') return false;
    }
    return true;
  }
  size_t zone = s.find('%');
  if (zone == std::string_view::npos) return ValidIpv6(s);
  if (!ValidIpv6(s.substr(0, zone))) return false;
  std::string_view id = s.substr(zone);
  if (!id.starts_with("%25") || id.size() == 3) return false;
  return FindInvalid(id.substr(3), kUnreserved, false) == std::string_view::npos;
}

inline bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (!Is(c, kDigit)) return false;
  }
  return true;
}

// What is wrong with a rejected text, while it is parsed: the piece is a slice of the text.
struct Problem {
  Fault fault = Fault::kEmpty;
  std::string_view piece;
};

inline bool Fail(Problem& problem, Fault fault, std::string_view piece) {
  problem = {fault, piece};
  return false;
}

// Checks the authority (the text between "//" and the path) and fills user info and host.
bool ParseAuthority(std::string_view authority, UrlView& out, Problem& problem) {
  std::string_view host = authority;
  // User information ends at the last "@".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view user = authority.substr(0, at);
    if (FindInvalid(user, kUnreserved | kSubDelim, true) != std::string_view::npos) {
      // The user information may hold a password: it is not repeated in the error.
      return Fail(problem, Fault::kInvalidUserInfo, {});
    }
    out.user_info = user;
    out.has_user_info = true;
    host = authority.substr(at + 1);
  }
  std::string_view port;
  bool has_port = false;
  std::string_view hostname = host;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos || !ValidIpLiteral(host.substr(1, close - 1))) {
      std::string_view literal = close == std::string_view::npos ? host : host.substr(0, close + 1);
      return Fail(problem, Fault::kInvalidHost, literal);
    }
    hostname = host.substr(0, close + 1);
    std::string_view after = host.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return Fail(problem, Fault::kInvalidPort, after);
      port = after.substr(1);
      has_port = true;
    }
  } else {
    // A name holds no ":", so the first one begins the port.
    size_t i = 0;
    for (; i < host.size(); ++i) {
      char c = host[i];
      if (Is(c, kUnreserved | kSubDelim)) continue;
      if (c == ':') break;
      if (c == '%' && EscapeAt(host, i)) {
        i += 2;
        continue;
      }
      std::string_view name = host.substr(0, host.find(':'));
      return Fail(problem, Fault::kInvalidHost, c == '%' ? BadEscape(host, i) : name);
    }
    hostname = host.substr(0, i);
    if (i < host.size()) {
      port = host.substr(i + 1);
      has_port = true;
    }
  }
  if (has_port && !AllDigits(port)) {
    return Fail(problem, Fault::kInvalidPort, std::string_view(port.data() - 1, port.size() + 1));
  }
  out.host = host;
  out.hostname = hostname;
  out.port = port;
  out.has_port = has_port;
  return true;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += "\\x";
      out += bytes::kHexDigits[byte >> 4];
      out += bytes::kHexDigits[byte & 0xF];
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

std::string ParseError::Message() const {
  std::string out;
  switch (fault) {
    case Fault::kEmpty:
      return "empty URL";
    case Fault::kControlCharacter:
      return "invalid control character in URL";
    case Fault::kMissingScheme:
      return "missing protocol scheme";
    case Fault::kNotAbsolute:
      return "invalid URI for request";
    case Fault::kInvalidUserInfo:
      return "invalid user information";
    case Fault::kInvalidHost:
      out = "invalid host ";
      AppendQuoted(out, piece);
      return out;
    case Fault::kInvalidPort:
      out = "invalid port ";
      AppendQuoted(out, piece);
      out += " after host";
      return out;
    case Fault::kInvalidEscape:
      out = "invalid URL escape ";
      AppendQuoted(out, piece);
      return out;
  }
  return "invalid URL";
}

namespace {

errors::Error MakeError(const Problem& problem) {
  // The faults without a piece have one text each, made once: a caller that only looks at
  // whether the parse failed pays no allocation for them.
  if (problem.piece.empty()) {
    static const auto kFixed = [] {
      std::array<errors::Error, static_cast<size_t>(Fault::kInvalidEscape) + 1> table;
      for (size_t i = 0; i < table.size(); ++i) {
        table[i] = errors::Error(std::make_shared<const ParseError>(static_cast<Fault>(i), ""));
      }
      return table;
    }();
    return kFixed[static_cast<size_t>(problem.fault)];
  }
  return errors::Error(
      std::make_shared<const ParseError>(problem.fault, std::string(problem.piece)));
}

}  // namespace

std::string UrlView::Scheme() const {
  std::string lower(raw_scheme);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

Url UrlView::ToOwned() const {
  return Url{Scheme(),
             has_authority,
             std::string(user_info),
             has_user_info,
             std::string(host),
             std::string(hostname),
             std::string(port),
             has_port,
             std::string(opaque),
             std::string(path),
             std::string(raw_query),
             has_query};
}

namespace {

// Fills `out`, or says in `problem` what is wrong and returns false.
bool Parse(std::string_view text, UrlView& out, Problem& problem) {
  if (text.empty()) return Fail(problem, Fault::kEmpty, {});
  if (bytes::FindFirst<bytes::Set<bytes::kControl | bytes::kDelete>>(text) != text.size()) {
    return Fail(problem, Fault::kControlCharacter, {});
  }

  std::string_view rest = text;
  if (Is(text[0], kAlpha)) {
    size_t i = 1;
    while (i < text.size() && Is(text[i], kSchemeTail)) ++i;
    if (i < text.size() && text[i] == ':') {
      out.raw_scheme = text.substr(0, i);
      rest = text.substr(i + 1);
    }
  } else if (text[0] == ':') {
    return Fail(problem, Fault::kMissingScheme, {});
  }

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    out.raw_query = rest.substr(q + 1);
    out.has_query = true;
    rest = rest.substr(0, q);
  }

  if (out.raw_scheme.empty()) {
    // Origin form or "*": a request target without a scheme never has an authority, so
    // "//host" is a path here. The asterisk form is the whole target alone: "*?x" is none.
    if (text != "*" && !rest.starts_with('/')) {
      return Fail(problem, Fault::kNotAbsolute, {});
    }
  } else if (!rest.starts_with('/')) {
    if (const char* bad = FindBadEscape(rest)) {
      return Fail(problem, Fault::kInvalidEscape, BadEscape(text, bad - text.data()));
    }
    out.opaque = rest;
    return true;
  } else if (rest.starts_with("//")) {
    // The authority runs to the next "/".
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    if (!ParseAuthority(authority, out, problem)) return false;
    out.has_authority = true;
    rest = rest.substr(2 + authority.size());
  }

  if (const char* bad = FindBadEscape(rest)) {
    return Fail(problem, Fault::kInvalidEscape, BadEscape(text, bad - text.data()));
  }
  out.path = rest;
  return true;
}

}  // namespace

std::expected<UrlView, errors::Error> ParseRequestUri(std::string_view text) {
  UrlView out;
  Problem problem;
  if (!Parse(text, out, problem)) [[unlikely]] {
    return std::unexpected(MakeError(problem));
  }
  return out;
}

}  // namespace url
