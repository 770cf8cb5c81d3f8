/*
 * Defines the group version and the scheme builder, with a run-once start-up that sets the package
 * logger and adds the registration step before AddToScheme or Log uses them.
 */
#include "pkg/api/v1alpha1/vadidoda/groupversion_info.h"

#include <mutex>

#include "pkg/api/v1alpha1/vadidoda/operator_domain.h"
#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"
#include "pkg/logd/logger.h"
#include "platform/k8s/meta.h"

namespace vadidoda {

const k8s::schema::GroupVersion GroupVersion{std::string(kOperatorDomain), "v1alpha1"};

// Must stay below GroupVersion, which it takes: globals in one source file are constructed in
// order of definition.
k8s::runtime::SchemeBuilder SchemeBuilder{GroupVersion};

namespace {
logging::Logger& PackageLog() {
  static logging::Logger log;
  return log;
}
}  // namespace

errors::Error AddToScheme(k8s::runtime::Scheme& scheme) {
  Init();
  return SchemeBuilder.AddToScheme(scheme);
}

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    PackageLog() = logd::Get().WithName("vadidoda-api");
    SchemeBuilder.Register(k8s::metav1::KnownTypesStep<VadiDoda, VadiDodaList>(GroupVersion));
  });
}

const logging::Logger& Log() {
  Init();
  return PackageLog();
}

}  // namespace vadidoda
