// ParseEndpoint on arbitrary bytes: it never crashes, what it accepts is an "http" or
// "https" endpoint with a bare host, and a query appended to an accepted endpoint
// changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/cvclient/client.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool KnownMessage(const std::string& message) {
  return message == "failed to parse URL" || message == "no protocol provided" ||
         message == "unknown protocol" || message == "failed to parse port";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view endpoint(reinterpret_cast<const char*>(data), size);
  auto parsed = cvclient::ParseEndpoint(endpoint);
  if (!parsed) {
    Check(KnownMessage(parsed.error().Message()));
    return 0;
  }
  const cvclient::CommunicationHost& host = *parsed;
  Check(host.Protocol == "http" || host.Protocol == "https");
  Check(!(host.Host.size() >= 2 && host.Host.front() == '[' && host.Host.back() == ']'));

  // A query made of printable characters drawn from the input itself.
  std::string with_query(endpoint);
  with_query += '?';
  for (size_t i = size; i > 0; --i) with_query += static_cast<char>(0x20 + data[i - 1] % 95);
  auto again = cvclient::ParseEndpoint(with_query);
  Check(again.has_value() && *again == host);
  return 0;
}
