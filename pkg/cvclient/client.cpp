#include "pkg/cvclient/client.h"

#include <charconv>
#include <string>
#include <system_error>

#include "platform/url/url.h"

namespace cvclient {
namespace {

// An endpoint error records at most this many calls, beginning with ParseEndpoint.
constexpr size_t kErrorDepth = 32;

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
  return CommunicationHost{https ? "https" : "http", std::string(host), port};
}

}  // namespace cvclient
