#include "pkg/cvclient/client.h"

#include "platform/url/url.h"

namespace cvclient {

std::expected<CommunicationHost, errors::Error> ParseEndpoint(std::string_view endpoint) {
  // Each failure makes its error right here, so that its first frame is this function.
  // The parser's own explanation is not kept: callers see one of four fixed texts.
  auto parsed = url::ParseRequestUri(endpoint);
  if (!parsed) return std::unexpected(errors::NewWithStack("failed to parse URL"));
  if (parsed->raw_scheme.empty()) {
    return std::unexpected(errors::NewWithStack("no protocol provided"));
  }
  bool https = parsed->raw_scheme.size() == 5 && parsed->SchemeIs("https");
  if (!https && !parsed->SchemeIs("http")) {
    return std::unexpected(errors::NewWithStack("unknown protocol"));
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
        return std::unexpected(errors::NewWithStack("failed to parse port"));
      }
    }
    port = static_cast<uint32_t>(value);
  }

  std::string_view host = parsed->hostname;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::expected<CommunicationHost, errors::Error>(
      std::in_place, std::string(https ? std::string_view("https") : std::string_view("http")),
      std::string(host), port);
}

}  // namespace cvclient
