// ValidateCerts on hostile material. The input, cut at NUL bytes, gives the values of
// "ca.crt", "ca.key", "tls.crt" and "tls.key" in that order; fewer pieces leave the later
// keys absent. Whatever they hold, the call ends in success or in the server generation's
// error (a kept root whose key is of another pair), and a successful call leaves a whole set:
// what stayed is the input byte for byte, and a server certificate made anew is issued for
// the domain, signed with ecdsa-with-SHA256 and verifies under the root key in the record.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/controllers/webhookcerts/certs.h"
#include "pkg/util/certificates/certificates.h"
#include "platform/log/core.h"
#include "platform/log/writer.h"
#include "platform/pki/cert.h"
#include "platform/pki/pem.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kKeys[] = {webhookcerts::kRootCertKey, webhookcerts::kRootKeyKey,
                                      webhookcerts::kServerCertKey, webhookcerts::kServerKeyKey};

// Seeds are made to be valid at this instant (2027-01-15).
const chronos::Time kNow = chronos::Time::FromUnix(1'800'000'000);

std::optional<std::string> At(const webhookcerts::CertData& data, std::string_view key) {
  auto it = data.find(key);
  return it == data.end() ? std::nullopt : it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (webhookcerts::Init(), true);
  (void)ready;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  webhookcerts::CertData src;
  size_t from = 0;
  for (std::string_view key : kKeys) {
    if (from > input.size()) break;
    const size_t nul = input.find('\0', from);
    src[std::string(key)] = std::string(input.substr(from, nul - from));
    from = nul == std::string_view::npos ? input.size() + 1 : nul + 1;
  }

  webhookcerts::Certs certs;
  // Every message is encoded as the operator's logger would, then dropped.
  certs.Log = logging::New(logging::ProductionConfig(std::make_shared<logging::DiscardWriter>(),
                                                     logging::Level::kDebug));
  certs.Domain = "svc.fuzz";
  certs.Now = kNow;
  certs.SrcData = src;
  if (errors::Error err = certs.ValidateCerts()) {
    Check(err.Message().starts_with("failed to generate server certificate: "));
    return 0;
  }

  for (std::string_view key : kKeys) Check(At(certs.Data, key).has_value());
  Check(certs.RootCert.has_value() && certs.RootPrivateKey.has_value());
  const bool root_renewed = At(certs.Data, webhookcerts::kRootCertKey) != At(src, kKeys[0]);
  const bool server_renewed = At(certs.Data, webhookcerts::kServerCertKey) != At(src, kKeys[2]);
  if (root_renewed) {
    Check(At(certs.Data, webhookcerts::kRootKeyKey) != At(src, kKeys[1]));
    Check(certs.Data.contains(std::string(webhookcerts::kOldRootCertKey)) &&
          At(certs.Data, webhookcerts::kOldRootCertKey) == At(src, kKeys[0]));
    Check(server_renewed);
  } else {
    // A kept root was read whole from the input and is not near its end.
    Check(At(certs.Data, webhookcerts::kRootKeyKey) == At(src, kKeys[1]));
    Check(!certs.Data.contains(std::string(webhookcerts::kOldRootCertKey)));
    auto block = pki::DecodePem(*At(certs.Data, webhookcerts::kRootCertKey));
    Check(block && certs.RootCert->IsParsed() && block->bytes == certs.RootCert->raw);
    Check(kNow <= certs.RootCert->not_after.Minus(12 * chronos::kHour));
  }

  if (server_renewed) {
    Check(At(certs.Data, webhookcerts::kServerKeyKey) != At(src, kKeys[3]));
    auto block = pki::DecodePem(*At(certs.Data, webhookcerts::kServerCertKey));
    Check(block.has_value());
    auto server = pki::ParseCertificate(block->bytes);
    Check(server && server->signature_algorithm == pki::kOidEcdsaWithSha256);
    Check(server->dns_names.size() == 1 && server->dns_names[0] == certs.Domain);
    Check(server->not_before == kNow.TruncateToSecond());
    Check(!pki::CheckSignature(*server, certs.RootPrivateKey->public_key()));
  } else {
    Check(At(certs.Data, webhookcerts::kServerKeyKey) == At(src, kKeys[3]));
    Check(certificates::ValidateCertificateExpiration(*At(certs.Data, webhookcerts::kServerCertKey),
                                                      12 * chronos::kHour, kNow, logging::Logger())
              .value_or(false));
  }
  return 0;
}
