#include "pkg/controllers/webhookcerts/certs.h"

#include <mutex>
#include <utility>

#include "pkg/util/certificates/certificates.h"
#include "platform/pki/pem.h"

namespace webhookcerts {
namespace {

// Material this close to its end of validity is renewed; fixed by design, not a setting.
constexpr chronos::Duration kRenewalMargin = 12 * chronos::kHour;
constexpr chronos::Duration kDefaultRootExpiry = 8760 * chronos::kHour;
constexpr chronos::Duration kDefaultServerExpiry = 168 * chronos::kHour;

constexpr std::string_view kCertificateLabel = "CERTIFICATE";
// The keys are SEC 1, but the files have always carried this label; readers ignore it.
constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";

std::once_flag serial_limit_once;
pki::BigInt* serial_limit = nullptr;

// The fixed subject; the common name is left out for an empty domain.
pki::Name subjectFor(const std::string& domain) {
  pki::Name name;
  name.attributes = {
      {std::string(pki::kOidCountry), "CN"},
      {std::string(pki::kOidProvince), "Torhal"},
      {std::string(pki::kOidLocality), "Pelmar"},
      {std::string(pki::kOidOrganization), "Corvane"},
      {std::string(pki::kOidOrganizationalUnit), "LumiAgent Webhook"},
  };
  if (!domain.empty()) name.attributes.push_back({std::string(pki::kOidCommonName), domain});
  return name;
}

// PEM-decodes `pem` and parses the block's bytes with `parse`, storing the outcome in `out`
// at once: the value, or null when parsing fails (untouched when there is no block). On either
// failure logs `failure` with the error and returns false.
template <typename T>
bool decodeAndParse(const logging::Logger& log, const std::string& pem,
                    std::expected<T, errors::Error> (*parse)(std::string_view),
                    std::optional<T>& out, std::string_view failure) {
  auto block = pki::DecodePem(pem);
  if (!block) {
    log.Info(failure, "error", block.error());
    return false;
  }
  auto parsed = parse(block->bytes);
  if (!parsed) {
    out.reset();
    log.Info(failure, "error", parsed.error());
    return false;
  }
  out = std::move(*parsed);
  return true;
}

}  // namespace

void Init() {
  std::call_once(serial_limit_once, [] {
    // Never freed: it lives as long as the process and is only read after start-up.
    serial_limit = new pki::BigInt(pki::BigInt::PowerOfTwo(128));
  });
}

const pki::BigInt& SerialNumberLimit() {
  Init();
  return *serial_limit;
}

bool Certs::isPresent(std::string_view key) const {
  auto it = Data.find(key);
  return it != Data.end() && it->second.has_value();
}

errors::Error Certs::ValidateCerts() {
  Data = SrcData ? *SrcData : CertData{};
  const chronos::Time now = Now.IsZero() ? chronos::Time::Now().UTC() : Now;

  if (validateRootCerts(now)) {
    if (errors::Error err = generateRootCerts(Domain, now)) return err;
    // A new root invalidates every server certificate, whatever its own state.
    return generateServerCerts(Domain, now);
  }
  if (validateServerCerts(now)) return generateServerCerts(Domain, now);
  return {};
}

bool Certs::validateRootCerts(chronos::Time now) {
  if (!isPresent(kRootKeyKey) || !isPresent(kRootCertKey)) {
    Log.Info("No root certificates found, creating");
    return true;
  }
  if (!decodeAndParse(Log, *Data.find(kRootCertKey)->second, pki::ParseCertificate, RootCert,
                      "Failed to parse root certificates, renewing")) {
    return true;
  }
  if (now > RootCert->not_after.Minus(kRenewalMargin)) {
    Log.Info("Root certificates are about to expire, renewing", "current", now, "expiration",
             RootCert->not_after);
    return true;
  }
  // Whether the key belongs to the certificate is left to signing, which refuses a mismatch.
  return !decodeAndParse(Log, *Data.find(kRootKeyKey)->second, pki::ParseECPrivateKey,
                         RootPrivateKey, "Failed to parse root key, renewing");
}

bool Certs::validateServerCerts(chronos::Time now) {
  if (!isPresent(kServerKeyKey) || !isPresent(kServerCertKey)) {
    Log.Info("No server certificates found, creating");
    return true;
  }
  // The parser's error only shows in the expiry check's own message.
  auto valid = certificates::ValidateCertificateExpiration(*Data.find(kServerCertKey)->second,
                                                           kRenewalMargin, now, Log);
  if (valid.value_or(false)) return false;
  Log.Info("server certificate failed to parse or is outdated");
  return true;
}

std::expected<pki::PrivateKey, errors::Error> Certs::generatePrivateKey(
    const std::string& file_name) {
  auto key = pki::PrivateKey::Generate(pki::Curve::kP256);
  if (!key) {
    // The text says "server" for the root key too; callers match on it.
    return std::unexpected(errors::Wrap(key.error(), "failed to generate server private key"));
  }
  auto der = pki::MarshalECPrivateKey(*key);
  if (!der) return std::unexpected(der.error());
  Data[file_name] = pki::EncodePem(kPrivateKeyLabel, *der);
  return std::move(*key);
}

// What sets the root and the server certificate apart; the rest of their making is one
// sequence (issueCertificate).
struct Certs::Profile {
  std::string_view key_file;
  std::string_view cert_file;
  std::string_view generating;       // logged before the work
  std::string_view generated;        // logged after success
  std::string_view serial_failure;   // the context of a failed serial draw
  std::string_view signing_failure;  // the context of a failed encoding
  chronos::Duration Certs::*expiry;
  chronos::Duration default_expiry;
  uint32_t key_usage;
  // The root: a CA, signed with its own key. Its key and description stay in RootPrivateKey
  // and RootCert to issue server certificates, and the certificate it replaces is kept.
  bool root;
};

errors::Error Certs::generateRootCerts(const std::string& domain, chronos::Time now) {
  return issueCertificate(
      {.key_file = kRootKeyKey,
       .cert_file = kRootCertKey,
       .generating = "generating root certificate",
       .generated = "root certificate generated",
       .serial_failure = "failed to generate serial number for root certificate",
       .signing_failure = "failed to generate root certificate",
       .expiry = &Certs::RootCertExpiry,
       .default_expiry = kDefaultRootExpiry,
       .key_usage =
           pki::kKeyUsageDigitalSignature | pki::kKeyUsageKeyEncipherment | pki::kKeyUsageCertSign,
       .root = true},
      domain, now);
}

errors::Error Certs::generateServerCerts(const std::string& domain, chronos::Time now) {
  return issueCertificate(
      {.key_file = kServerKeyKey,
       .cert_file = kServerCertKey,
       .generating = "generating server certificate",
       .generated = "server certificate generated",
       .serial_failure = "failed to generate serial number for server certificate",
       .signing_failure = "failed to generate server certificate",
       .expiry = &Certs::ServerCertExpiry,
       .default_expiry = kDefaultServerExpiry,
       .key_usage = pki::kKeyUsageDigitalSignature | pki::kKeyUsageKeyEncipherment,
       .root = false},
      domain, now);
}

errors::Error Certs::issueCertificate(const Profile& profile, const std::string& domain,
                                      chronos::Time now) {
  Log.Info(profile.generating);
  auto key = generatePrivateKey(std::string(profile.key_file));
  if (!key) return key.error();
  if (profile.root) RootPrivateKey = std::move(*key);
  const pki::PrivateKey& subject_key = profile.root ? *RootPrivateKey : *key;

  auto serial = pki::RandomBelow(SerialNumberLimit());
  if (!serial) return errors::Wrap(serial.error(), profile.serial_failure);

  chronos::Duration& expiry = this->*profile.expiry;
  if (expiry.count() == 0) expiry = profile.default_expiry;

  pki::Certificate description;
  description.serial = std::move(*serial);
  description.subject = subjectFor(domain);
  if (!profile.root) description.dns_names = {domain};
  description.not_before = now;
  description.not_after = now.Add(expiry);
  description.key_usage = profile.key_usage;
  description.ext_key_usage = {std::string(pki::kOidServerAuth)};
  description.is_ca = profile.root;
  description.basic_constraints_valid = true;
  // Set before signing: the description, not the encoding, is what issues server certificates.
  if (profile.root) RootCert = std::move(description);
  const pki::Certificate& subject = profile.root ? *RootCert : description;

  // ValidateCerts only issues a server certificate with a root pair in place; a caller that
  // skipped it gets an error rather than a certificate without an issuer.
  if (!RootCert || !RootPrivateKey) {
    return errors::Wrap(errors::New("no root certificate and key to sign with"),
                        profile.signing_failure);
  }
  auto der = pki::CreateCertificate(subject, *RootCert, subject_key.public_key(), *RootPrivateKey);
  if (!der) return errors::Wrap(der.error(), profile.signing_failure);

  if (profile.root) {
    auto previous = Data.find(kRootCertKey);
    Data[std::string(kOldRootCertKey)] =
        previous != Data.end() ? previous->second : std::optional<std::string>();
  }
  Data[std::string(profile.cert_file)] = pki::EncodePem(kCertificateLabel, *der);

  Log.Info(profile.generated);
  return {};
}

}  // namespace webhookcerts
