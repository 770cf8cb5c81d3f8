// Resource decoding from arbitrary bytes: no crash, and whatever decodes writes out and reads
// back, and the direct reader agrees with the tree reader. The first write may drop what JSON
// cannot carry (an empty list and an absent one look the same, times lose their fraction, a binary
// amount that is no multiple of 1024 comes out as a plain number); from the second write on, text
// and value must be a fixed point.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"

namespace {

bool HasFraction(const boost::json::value& v) {
  if (v.is_double()) return true;
  if (const auto* a = v.if_array()) {
    for (const auto& item : *a) {
      if (HasFraction(item)) return true;
    }
  }
  if (const auto* o = v.if_object()) {
    for (const auto& member : *o) {
      if (HasFraction(member.value())) return true;
    }
  }
  return false;
}

// Boost.JSON 1.81 reads some decimal fractions a unit in the last place off, so a raw field
// holding one need not come back bit for bit. Kubernetes writes no numbers there.
bool RawFieldsHoldFractions(const vadidoda::VadiDoda& vd) {
  if (!vd.ObjectMeta.ManagedFields) return false;
  for (const auto& entry : *vd.ObjectMeta.ManagedFields) {
    if (!entry.FieldsV1) continue;
    auto raw = k8s::codec::Parse(entry.FieldsV1->Raw);
    if (!raw || HasFraction(*raw)) return true;
  }
  return false;
}

bool RawFieldsHoldFractions(const vadidoda::VadiDodaList& list) {
  if (!list.Items) return false;
  for (const auto& vd : *list.Items) {
    if (RawFieldsHoldFractions(vd)) return true;
  }
  return false;
}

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
  if (RawFieldsHoldFractions(*first)) return;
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
