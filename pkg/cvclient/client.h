// Where the agent's controller can be reached, and the parsing of controller URLs.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"

namespace cvclient {

// One controller endpoint.
struct CommunicationHost {
  std::string Protocol;  // "http" or "https" when ParseEndpoint made it
  std::string Host;      // as written in the URL; an IPv6 address without its brackets
  uint32_t Port = 0;

  friend bool operator==(const CommunicationHost&, const CommunicationHost&) = default;
};

// What the operator needs to talk to the controller.
struct ConnectionInfo {
  std::vector<CommunicationHost> CommunicationHosts;
  std::string AccountGUID;

  friend bool operator==(const ConnectionInfo&, const ConnectionInfo&) = default;
};

// Turns an "http" or "https" controller URL into protocol, host and port; a missing or
// empty port takes the scheme's default. The error is one of "failed to parse URL", "no
// protocol provided", "unknown protocol" and "failed to parse port", with the call stack
// where it was made, beginning with ParseEndpoint, and no cause.
[[nodiscard]] std::expected<CommunicationHost, errors::Error> ParseEndpoint(
    std::string_view endpoint);

}  // namespace cvclient
