#include "platform/pki/random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace pki {
namespace {

// The kernel's generator directly: OpenSSL's DRBG would cost a provider load and a seeding
// on the first draw of every process, which dominates a short command's run.
class KernelRandom final : public RandomSource {
 public:
  errors::Error Read(std::span<uint8_t> out) override {
    while (!out.empty()) {
      const ssize_t n = ::getrandom(out.data(), out.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errors::New("crypto/rand: getrandom failed: " + errors::SystemDescription(errno));
      }
      out = out.subspan(static_cast<size_t>(n));  // large requests may come back short
    }
    return {};
  }
};

std::atomic<RandomSource*> current{nullptr};  // null: the system source

}  // namespace

RandomSource& SystemRandom() {
  static KernelRandom source;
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
