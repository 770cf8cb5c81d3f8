#include "platform/pki/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <string>

namespace pki {
namespace {

class OpenSslRandom final : public RandomSource {
 public:
  errors::Error Read(std::span<uint8_t> out) override {
    while (!out.empty()) {
      const size_t n = std::min<size_t>(out.size(), INT_MAX);
      if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        std::string text = "crypto/rand: RAND_bytes failed";
        if (unsigned long code = ERR_get_error(); code != 0) {
          if (const char* reason = ERR_reason_error_string(code)) {
            text += ": ";
            text += reason;
          }
        }
        ERR_clear_error();
        return errors::New(std::move(text));
      }
      out = out.subspan(n);
    }
    return {};
  }
};

std::atomic<RandomSource*> current{nullptr};  // null: the system source

}  // namespace

RandomSource& SystemRandom() {
  static OpenSslRandom source;
  return source;
}

errors::Error ReadRandom(std::span<uint8_t> out) {
  RandomSource* source = current.load(std::memory_order_acquire);
  return (source != nullptr ? *source : SystemRandom()).Read(out);
}

ScopedRandomSource::ScopedRandomSource(RandomSource& source)
    : previous_(current.exchange(&source, std::memory_order_acq_rel)) {}

ScopedRandomSource::~ScopedRandomSource() { current.store(previous_, std::memory_order_release); }

}  // namespace pki
