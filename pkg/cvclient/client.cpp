#include "pkg/cvclient/client.h"

#include <cstring>

#include "platform/url/url.h"

namespace cvclient {
namespace {

// Copies `text` into `out`, freshly made. Nearly every host fits the string's own buffer,
// where a few fixed-size moves beat a library copy of unknown length. Every move stays
// within `text`.
[[gnu::always_inline]] inline void AssignText(std::string& out, std::string_view text) {
  size_t n = text.size();
  if (n > 15) {
    out.assign(text);
    return;
  }
  out.resize_and_overwrite(n, [text](char* d, size_t n) {
    const char* s = text.data();
    if (n >= 8) {
      std::memcpy(d, s, 8);
      std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(d, s, 4);
      std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n > 0) {
      d[0] = s[0];
      d[n / 2] = s[n / 2];
      d[n - 1] = s[n - 1];
    }
    return n;
  });
}

// A fixed text, copied in one move of known length.
template <size_t N>
[[gnu::always_inline]] inline void AssignLiteral(std::string& out, const char (&text)[N]) {
  out.resize_and_overwrite(N - 1, [&text](char* d, size_t) {
    std::memcpy(d, text, N - 1);
    return N - 1;
  });
}

}  // namespace

std::expected<CommunicationHost, errors::Error> ParseEndpoint(std::string_view endpoint) {
  // Each failure makes its error right here, so that its first frame is this function.
  // The parser's own explanation is not kept: callers see one of four fixed texts.
  // Every path returns `result`, so that it is built in the caller's place: a moved
  // result would copy both strings once more.
  std::expected<CommunicationHost, errors::Error> result(std::in_place);
  auto parsed = url::ParseRequestUri(endpoint);
  if (!parsed) {
    result = std::unexpected(errors::NewWithStack("failed to parse URL"));
    return result;
  }
  if (parsed->raw_scheme.empty()) {
    result = std::unexpected(errors::NewWithStack("no protocol provided"));
    return result;
  }
  // "http" or "https" in any case: four bytes compared at once, lowered as SchemeIs does.
  std::string_view scheme = parsed->raw_scheme;
  uint32_t head = 0;
  if (scheme.size() >= 4) std::memcpy(&head, scheme.data(), 4);
  constexpr uint32_t kHttp = 'h' | 't' << 8 | 't' << 16 | uint32_t{'p'} << 24;
  bool https = scheme.size() == 5 && (scheme[4] | 0x20) == 's';
  if ((head | 0x20202020) != kHttp || (scheme.size() != 4 && !https)) {
    result = std::unexpected(errors::NewWithStack("unknown protocol"));
    return result;
  }

  // The port is what follows the last ":" of host and port when that is empty or all
  // digits. The parser has already split there: a name holds no ":", and the ":"s of a
  // bracketed literal are followed by its "]".
  uint32_t port = https ? 443 : 80;
  if (!parsed->port.empty()) {
    // Any port that fits in 32 bits is taken as it is, also above 65535.
    uint64_t value = 0;
    for (char c : parsed->port) {
      value = value * 10 + static_cast<uint64_t>(c - '0');
      if (value > UINT32_MAX) {
        result = std::unexpected(errors::NewWithStack("failed to parse port"));
        return result;
      }
    }
    port = static_cast<uint32_t>(value);
  }

  std::string_view host = parsed->hostname;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (https) {
    AssignLiteral(result->Protocol, "https");
  } else {
    AssignLiteral(result->Protocol, "http");
  }
  AssignText(result->Host, host);
  result->Port = port;
  return result;
}

}  // namespace cvclient
