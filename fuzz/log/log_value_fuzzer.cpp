// Any text or number through the logging core's line encoder gives the bytes of the general
// JSON writer, in JSON lines and console pairs, as a key and as a value.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/log/internal.h"

namespace {

void ExpectSame(std::string_view key, const logging::Value& value) {
  for (logging::Encoding encoding : {logging::Encoding::kJson, logging::Encoding::kConsole}) {
    if (logging::internal::EncodePair(encoding, key, value, true) !=
        logging::internal::ReferencePair(encoding, key, value, true)) {
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks what the rest is: a text, or the bits of numbers.
  const uint8_t mode = data[0] % 4;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (mode) {
    case 0:
      ExpectSame("k", logging::Value(rest));
      ExpectSame(rest, logging::Value(true));
      break;
    case 1:
      for (size_t i = 0; i + 8 <= rest.size(); i += 8) {
        double d;
        std::memcpy(&d, rest.data() + i, 8);
        ExpectSame("d", logging::Value(d));
      }
      break;
    case 2:
      for (size_t i = 0; i + 4 <= rest.size(); i += 4) {
        float f;
        std::memcpy(&f, rest.data() + i, 4);
        ExpectSame("f", logging::Value(f));
      }
      break;
    default:
      for (size_t i = 0; i + 8 <= rest.size(); i += 8) {
        int64_t n;
        std::memcpy(&n, rest.data() + i, 8);
        ExpectSame("i", logging::Value(n));
        ExpectSame("dur", logging::Value(std::chrono::nanoseconds(n)));
      }
      break;
  }
  return 0;
}
