// The quantity parser on arbitrary text: no crash, the quick path agrees with the full grammar, the
// written form reads back to the same amount, and writing that again is a fixed point (a binary
// amount that is no multiple of 1024 is written as a plain number, which then reads as decimal:
// "812.5Ki" -> "832000" -> "832k").
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/k8s/quantity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto q = k8s::resource::Quantity::Parse(input);
  // The quick path for common forms gives what the full grammar gives.
  auto full = k8s::resource::Quantity::ParseFull(input);
  if (q.has_value() != full.has_value()) std::abort();
  if (!q) {
    if (q.error().Message().empty() || q.error().Message() != full.error().Message()) std::abort();
    return 0;
  }
  if (q->String() != full->String() || q->format() != full->format() || q->Cmp(*full) != 0) {
    std::abort();
  }
  const std::string text = q->String();
  auto again = k8s::resource::Quantity::Parse(text);
  if (!again || again->Cmp(*q) != 0) std::abort();
  const std::string second = again->String();
  auto third = k8s::resource::Quantity::Parse(second);
  if (!third || third->Cmp(*q) != 0 || third->String() != second) std::abort();
  return 0;
}
