// Deep copies of the resource records. The records own all their storage by value, so a copy
// shares nothing with its source; these operations are the interface callers rely on.
#pragma once

#include <memory>

#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"

namespace vadidoda {

// A deep copy of *in, or none when there is no record.
template <typename T>
requires requires(const T& t) { t.DeepCopy(); }
std::unique_ptr<T> DeepCopy(const T* in) {
  if (in == nullptr) return nullptr;
  return in->DeepCopy();
}

// A deep copy as a generic object, or no object when there is no record.
std::unique_ptr<k8s::runtime::Object> DeepCopyObject(const VadiDoda* in);
std::unique_ptr<k8s::runtime::Object> DeepCopyObject(const VadiDodaList* in);

}  // namespace vadidoda
