#include "platform/pki/cert.h"
namespace pki {
std::expected<Certificate, errors::Error> ParseCertificate(std::string_view) {
  return std::unexpected(errors::New("x509: not implemented"));
}
std::expected<std::string, errors::Error> CreateCertificate(const Certificate&, const Certificate&,
                                                            const PublicKey&, const PrivateKey&) {
  return std::unexpected(errors::New("x509: not implemented"));
}
errors::Error CheckSignature(const Certificate&, const PublicKey&) {
  return errors::New("x509: not implemented");
}
}  // namespace pki
