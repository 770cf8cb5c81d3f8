// Uses each shared package the way operator code does; exits 1 with a reason on the first
// thing that does not hold.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1alpha1/vadidoda/groupversion_info.h"
#include "pkg/api/v1alpha1/vadidoda/vadidoda_types.h"
#include "pkg/api/v1alpha1/vadidoda/zz_generated.deepcopy.h"
#include "pkg/controllers/webhookcerts/certs.h"
#include "pkg/cvclient/client.h"
#include "pkg/logd/logger.h"
#include "platform/k8s/codec.h"
#include "platform/pki/cert.h"
#include "platform/pki/pem.h"

namespace {

int Fail(std::string_view what) {
  std::fprintf(stderr, "consumer: %.*s\n", static_cast<int>(what.size()), what.data());
  return 1;
}

bool StartsWith(const std::optional<std::string>& value, std::string_view prefix) {
  return value && value->starts_with(prefix);
}

}  // namespace

int main() {
  vadidoda::Init();
  webhookcerts::Init();

  logging::Logger log = logd::Get().WithName("consumer");
  log.Info("consumer started", "packages", "logd webhookcerts cvclient vadidoda");

  webhookcerts::Certs certs;
  certs.Log = log;
  certs.Domain = "consumer-webhook.consumer.svc";
  if (errors::Error err = certs.ValidateCerts()) return Fail(err.Message());
  for (std::string_view name : {"ca.crt", "tls.crt"}) {
    auto entry = certs.Data.find(std::string(name));
    if (entry == certs.Data.end() || !StartsWith(entry->second, "-----BEGIN CERTIFICATE-----\n"))
      return Fail(std::string(name) + " is not a PEM certificate");
  }
  for (std::string_view name : {"ca.key", "tls.key"}) {
    auto entry = certs.Data.find(std::string(name));
    if (entry == certs.Data.end() || !StartsWith(entry->second, "-----BEGIN PRIVATE KEY-----\n"))
      return Fail(std::string(name) + " is not a PEM key");
  }
  if (!certs.RootCert || !certs.RootCert->is_ca || !certs.RootPrivateKey)
    return Fail("the set has no CA root with its key");
  // Material read back as an operator reads what it stored.
  auto block = pki::DecodePem(*certs.Data.find("tls.crt")->second);
  if (!block) return Fail(block.error().Message());
  auto server = pki::ParseCertificate(block->bytes);
  if (!server) return Fail(server.error().Message());
  if (server->dns_names != std::vector<std::string>{certs.Domain})
    return Fail("tls.crt does not name the domain");

  auto endpoint = cvclient::ParseEndpoint("https://cv.consumer.example:8443/api/v1");
  if (!endpoint) return Fail(endpoint.error().Message());
  if (*endpoint != cvclient::CommunicationHost{"https", "cv.consumer.example", 8443})
    return Fail("ParseEndpoint read the wrong host");

  const std::string text =
      R"({"kind":"VadiDoda","apiVersion":")" + vadidoda::GroupVersion.String() +
      R"(","metadata":{"name":"prod","namespace":"lumiagent","creationTimestamp":null},)"
      R"("spec":{"apiUrl":"https://cv/api"},"status":{}})";
  auto resource = k8s::codec::Decode<vadidoda::VadiDoda>(text);
  if (!resource) return Fail(resource.error().Message());
  if (resource->GetName() != "prod") return Fail("the resource lost its name");
  auto copy = resource->DeepCopy();
  const std::string written = k8s::codec::Encode(*copy);
  auto again = k8s::codec::Decode<vadidoda::VadiDoda>(written);
  if (!again || *again != *resource) return Fail("the resource does not round-trip: " + written);

  log.Info("consumer done");
  return 0;
}
