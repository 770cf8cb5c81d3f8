// Results dropped by mistake: every line marked DROPPED must draw a warning, so that a caller
// who forgets to look at an error hears of it. Built on its own by run.sh, which expects the
// build to fail with one warning on each of those lines.
#include "pkg/api/v1alpha1/vadidoda/groupversion_info.h"
#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"
#include "pkg/controllers/webhookcerts/certs.h"
#include "pkg/cvclient/client.h"
#include "pkg/util/certificates/certificates.h"
#include "platform/k8s/codec.h"

void DropEveryResult(webhookcerts::Certs& certs, k8s::runtime::Scheme& scheme,
                     const logging::Logger& log) {
  certs.ValidateCerts();                                         // DROPPED
  cvclient::ParseEndpoint("https://cv.example");                 // DROPPED
  k8s::codec::Decode<vadidoda::VadiDoda>("{}");                  // DROPPED
  certificates::ValidateCertificateExpiration("", {}, {}, log);  // DROPPED
  vadidoda::AddToScheme(scheme);                                 // DROPPED
  errors::New("made and forgotten");                             // DROPPED
}
