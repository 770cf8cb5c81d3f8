#include "pkg/cvclient/client.h"

#include <charconv>
#include <cstring>
#include <system_error>

#include "platform/bytes/bytes.h"
#include "platform/url/url.h"

namespace cvclient {
namespace {

// An endpoint error records at most this many calls, beginning with ParseEndpoint.
constexpr size_t kErrorDepth = 32;

// A fixed text, copied in one move of known length.
template <size_t N>
[[gnu::always_inline]] inline void AssignLiteral(std::string& out, const char (&text)[N]) {
  out.resize_and_overwrite(N - 1, [&text](char* d, size_t) {
    std::memcpy(d, text, N - 1);
    return N - 1;
  });
}

// Converts to the result in place of the object it initialises.
struct HostBuilder {
  bool https;
  std::string_view host;
  uint32_t port;

  operator CommunicationHost() const {
    CommunicationHost out;
    if (https) {
      AssignLiteral(out.Protocol, "https");
    } else {
      AssignLiteral(out.Protocol, "http");
    }
    bytes::AssignText(out.Host, host);
    out.Port = port;
    return out;
  }
};

}  // namespace

std::expected<CommunicationHost, errors::Error> ParseEndpoint(std::string_view endpoint) {
  // Each failure makes its error right here, so that its first frame is this function.
  // The parser's own explanation is not kept: callers see one of four fixed texts.
  auto parsed = url::ParseRequestUri(endpoint);
  if (!parsed) {
    return std::unexpected(errors::NewWithStack("failed to parse URL", 0, kErrorDepth));
  }
  if (parsed->raw_scheme.empty()) {
    return std::unexpected(errors::NewWithStack("no protocol provided", 0, kErrorDepth));
  }
  // "http" or "https" in any case.
  const bool https = parsed->SchemeIs("https");
  if (!https && !parsed->SchemeIs("http")) {
    return std::unexpected(errors::NewWithStack("unknown protocol", 0, kErrorDepth));
  }

  // The port is what follows the last ":" of host and port when that is empty or all
  // digits. The parser has already split there: a name holds no ":", and the ":"s of a
  // bracketed literal are followed by its "]".
  uint32_t port = https ? 443 : 80;
  if (!parsed->port.empty()) {
    // Any port that fits in 32 bits is taken as it is, also above 65535. The parser has
    // checked that it is all digits.
    const char* end = parsed->port.data() + parsed->port.size();
    auto [ptr, ec] = std::from_chars(parsed->port.data(), end, port);
    if (ec != std::errc() || ptr != end) {
      return std::unexpected(errors::NewWithStack("failed to parse port", 0, kErrorDepth));
    }
  }

  std::string_view host = parsed->hostname;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Built straight in the caller's place: a result made first and then moved would copy
  // both strings once more.
  return std::expected<CommunicationHost, errors::Error>(std::in_place,
                                                         HostBuilder{https, host, port});
}

}  // namespace cvclient
