/*
 * Decodes the first PEM block, parses it as a certificate and compares its end, less the margin,
 * with the given time, logging each refusal and returning an error only when the parse fails.
 */
#include "pkg/util/certificates/certificates.h"

#include "platform/pki/cert.h"
#include "platform/pki/pem.h"

namespace certificates {

std::expected<bool, errors::Error> ValidateCertificateExpiration(std::string_view pem,
                                                                 chronos::Duration margin,
                                                                 chronos::Time now,
                                                                 const logging::Logger& log) {
  auto block = pki::DecodePem(pem);
  if (!block) {
    // Text without a block is stale material, not a failure of the caller.
    log.Info("failed to parse certificate", "error", block.error());
    return false;
  }
  auto cert = pki::ParseCertificate(block->bytes);
  if (!cert) {
    log.Info("failed to parse certificate", "error", cert.error());
    return std::unexpected(cert.error());
  }
  // With 48 hours of validity and a margin of 12, the check passes up to and including hour 36.
  if (now > cert->not_after.Minus(margin)) {
    const chronos::Time valid_until = cert->not_after.UTC();
    log.Info("certificate is outdated, waiting for new ones", "Valid until", valid_until);
    return false;
  }
  return true;
}

}  // namespace certificates
