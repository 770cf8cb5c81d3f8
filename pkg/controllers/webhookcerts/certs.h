// The admission webhook's certificate set: a root (CA) pair and a server pair held as PEM text
// under their file names, checked against a reference time and renewed where they cannot stay.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors/errors.h"
#include "platform/log/logger.h"
#include "platform/pki/bigint.h"
#include "platform/pki/cert.h"
#include "platform/pki/key.h"
#include "platform/time/time.h"

namespace webhookcerts {

// File name -> whole file content. A null value (no bytes at all) counts as absent, like a
// missing entry; an empty value is present. Lookups take any text, the key constants below
// included (certs.Data.find(kRootCertKey)).
using CertData = std::map<std::string, std::optional<std::string>, std::less<>>;

inline constexpr std::string_view kRootCertKey = "ca.crt";
inline constexpr std::string_view kRootKeyKey = "ca.key";
inline constexpr std::string_view kServerCertKey = "tls.crt";
inline constexpr std::string_view kServerKeyKey = "tls.key";
inline constexpr std::string_view kOldRootCertKey = "ca.crt.old";

// Computes the serial-number bound (2^128). Start-up calls it once; later calls do nothing,
// and the generations call it themselves should start-up not have.
void Init();
// The bound that serial numbers are drawn below.
const pki::BigInt& SerialNumberLimit();

struct Certs {
  logging::Logger Log;
  std::string Domain;
  // Material the caller already has; only read.
  std::optional<CertData> SrcData;
  // The result; every ValidateCerts rebuilds it from SrcData.
  CertData Data;
  // Reference time; the zero time means the current time in UTC.
  chronos::Time Now;
  // Validity of new certificates; zero selects 8760 h and 168 h, written back here.
  chronos::Duration RootCertExpiry{0};
  chronos::Duration ServerCertExpiry{0};
  // The root pair in memory: parsed from Data, or the new key and the description the new
  // root certificate was encoded from. Null (nullopt) until a check or generation sets them.
  std::optional<pki::PrivateKey> RootPrivateKey;
  std::optional<pki::Certificate> RootCert;

  // Keeps what can stay and renews the rest. Fails only when making a key or certificate
  // fails; that error comes back as it is.
  errors::Error ValidateCerts();

 private:
  friend struct CertsTestPeer;

  // True when the root pair must be made anew.
  bool validateRootCerts(chronos::Time now);
  // True when the server pair must be made anew.
  bool validateServerCerts(chronos::Time now);

  [[nodiscard]] std::expected<pki::PrivateKey, errors::Error> generatePrivateKey(
      const std::string& file_name);
  errors::Error generateRootCerts(const std::string& domain, chronos::Time now);
  errors::Error generateServerCerts(const std::string& domain, chronos::Time now);
  // What a root and a server certificate differ in (certs.cpp).
  struct Profile;
  // The one sequence that makes either: a key, a serial number, the description, the
  // signature, then the stored PEM text, logging before and after.
  errors::Error issueCertificate(const Profile& profile, const std::string& domain,
                                 chronos::Time now);

  bool isPresent(std::string_view key) const;
};

}  // namespace webhookcerts
