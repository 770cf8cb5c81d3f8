#include "pkg/api/v1alpha1/vadidoda/zz_generated.deepcopy.h"

namespace vadidoda {

std::unique_ptr<k8s::runtime::Object> DeepCopyObject(const VadiDoda* in) {
  if (in == nullptr) return nullptr;
  return in->DeepCopyObject();
}

std::unique_ptr<k8s::runtime::Object> DeepCopyObject(const VadiDodaList* in) {
  if (in == nullptr) return nullptr;
  return in->DeepCopyObject();
}

}  // namespace vadidoda
