// Resource decoding from arbitrary bytes: no crash, and whatever decodes writes out and reads
// back, and the direct reader agrees with the tree reader. The first write may drop what JSON
// cannot carry (an empty list and an absent one look the same, times lose their fraction, a binary
// amount that is no multiple of 1024 comes out as a plain number); from the second write on, text
// and value must be a fixed point, raw fields included, as they keep their text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"

namespace {

template <typename T>
void RoundTrip(std::string_view input) {
  auto first = k8s::codec::Decode<T>(input);
  // The direct reader must agree with the tree reader it stands in for: the same value, or
  // the same error text.
  auto reference = k8s::codec::DecodeTree<T>(input);
  if (first.has_value() != reference.has_value()) std::abort();
  if (first && !(*first == *reference)) std::abort();
  if (!first && first.error().Message() != reference.error().Message()) std::abort();
  if (!first) return;
  auto second = k8s::codec::Decode<T>(k8s::codec::Encode(*first));
  if (!second) std::abort();
  const std::string text = k8s::codec::Encode(*second);
  auto third = k8s::codec::Decode<T>(text);
  if (!third) std::abort();
  if (!(*third == *second) || k8s::codec::Encode(*third) != text) std::abort();
  // A deep copy is equal and writes the same.
  auto copy = second->DeepCopy();
  if (!(*copy == *second) || k8s::codec::Encode(*copy) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  RoundTrip<vadidoda::VadiDoda>(input);
  RoundTrip<vadidoda::VadiDodaList>(input);
  return 0;
}
