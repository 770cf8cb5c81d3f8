// X.509 certificates (RFC 5280). One value type serves as the description from which a new
// certificate is encoded and as the result of parsing one; the parsed form also carries the
// exact octets it came from.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/errors.h"
#include "platform/pki/bigint.h"
#include "platform/pki/key.h"
#include "platform/time/time.h"

namespace pki {

// Attribute types of distinguished names (dotted OIDs).
inline constexpr std::string_view kOidCountry = "2.5.4.6";
inline constexpr std::string_view kOidProvince = "2.5.4.8";
inline constexpr std::string_view kOidLocality = "2.5.4.7";
inline constexpr std::string_view kOidOrganization = "2.5.4.10";
inline constexpr std::string_view kOidOrganizationalUnit = "2.5.4.11";
inline constexpr std::string_view kOidCommonName = "2.5.4.3";

// Extensions.
inline constexpr std::string_view kOidSubjectKeyId = "2.5.29.14";
inline constexpr std::string_view kOidKeyUsage = "2.5.29.15";
inline constexpr std::string_view kOidSubjectAltName = "2.5.29.17";
inline constexpr std::string_view kOidBasicConstraints = "2.5.29.19";
inline constexpr std::string_view kOidAuthorityKeyId = "2.5.29.35";
inline constexpr std::string_view kOidExtKeyUsage = "2.5.29.37";

// Extended key usages.
inline constexpr std::string_view kOidServerAuth = "1.3.6.1.5.5.7.3.1";
inline constexpr std::string_view kOidClientAuth = "1.3.6.1.5.5.7.3.2";

// Signature algorithms.
inline constexpr std::string_view kOidEcdsaWithSha256 = "1.2.840.10045.4.3.2";
inline constexpr std::string_view kOidEcdsaWithSha384 = "1.2.840.10045.4.3.3";
inline constexpr std::string_view kOidEcdsaWithSha512 = "1.2.840.10045.4.3.4";

// Key usage bits: bit n is RFC 5280's KeyUsage bit n.
enum KeyUsage : uint32_t {
  kKeyUsageDigitalSignature = 1u << 0,
  kKeyUsageContentCommitment = 1u << 1,
  kKeyUsageKeyEncipherment = 1u << 2,
  kKeyUsageDataEncipherment = 1u << 3,
  kKeyUsageKeyAgreement = 1u << 4,
  kKeyUsageCertSign = 1u << 5,
  kKeyUsageCrlSign = 1u << 6,
  kKeyUsageEncipherOnly = 1u << 7,
  kKeyUsageDecipherOnly = 1u << 8,
};

// One attribute of a name; each forms a relative distinguished name of its own.
struct Attribute {
  std::string type;   // dotted OID
  std::string value;  // the string's octets as encoded (UTF-8 for UTF8String)
  // The string type read from a certificate (der::kPrintableString, ...). In a description it
  // is 0: the encoder then writes a PrintableString when every character is a letter, digit,
  // blank or one of ' ( ) + , - . / : = ? and a UTF8String otherwise.
  uint8_t tag = 0;

  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// A distinguished name as an ordered list of single-attribute RDNs. An RDN read from a
// certificate with several attributes contributes them all, in order; the exact octets stay
// in Certificate::raw_subject / raw_issuer. The encoder writes exactly the attributes given,
// so a description leaves out attributes it does not want (an empty common name).
struct Name {
  std::vector<Attribute> attributes;

  // The value of the first attribute of that type, or "".
  std::string_view Get(std::string_view type) const;

  friend bool operator==(const Name&, const Name&) = default;
};

// An extension as it stands in a certificate.
struct Extension {
  std::string id;  // dotted OID
  bool critical = false;
  std::string value;  // the DER inside extnValue's OCTET STRING

  friend bool operator==(const Extension&, const Extension&) = default;
};

struct Certificate {
  // --- Description (what the encoder reads; the parser fills these too) ---
  BigInt serial;  // the encoder refuses negative serials and ones above 20 octets
  Name subject;
  chronos::Time not_before;
  chronos::Time not_after;
  uint32_t key_usage = 0;                  // KeyUsage bits; 0 = no keyUsage extension
  std::vector<std::string> ext_key_usage;  // dotted OIDs; empty = no extKeyUsage extension
  bool basic_constraints_valid = false;    // whether basicConstraints is written/was present
  bool is_ca = false;
  std::optional<int64_t> max_path_len;  // pathLenConstraint, when present
  std::vector<std::string> dns_names;   // subjectAltName dNSName entries
  std::string subject_key_id;           // empty = none given / none present
  std::string authority_key_id;         // keyIdentifier of the AKI (parsed only)
  // Written after the standard extensions, in this order, with their flag and bytes.
  std::vector<Extension> extra_extensions;

  // --- Parsed only (empty in a description) ---
  int version = 0;  // 1, 2 or 3 once parsed
  Name issuer;
  std::string raw;          // the whole certificate DER
  std::string raw_tbs;      // TBSCertificate DER
  std::string raw_subject;  // subject Name DER, exactly as it stands
  std::string raw_issuer;   // issuer Name DER
  std::optional<PublicKey> public_key;
  std::vector<Extension> extensions;  // every extension, in certificate order
  std::string signature_algorithm;    // dotted OID
  std::string signature;              // signatureValue octets (Ecdsa-Sig-Value for ECDSA)

  bool IsParsed() const { return !raw.empty(); }
};

// Parses exactly one DER certificate; trailing bytes, non-DER encodings, unsupported
// versions, mismatched inner and outer signature algorithms and malformed standard
// extensions fail with a text starting "x509: ". Any input gives an error or a certificate.
// Times may run from year 1 to 9999 (notAfter 99991231235959Z parses).
[[nodiscard]] std::expected<Certificate, errors::Error> ParseCertificate(std::string_view der);

// Encodes `tmpl` as issued by `issuer`, with `subject_key` as its subjectPublicKeyInfo,
// signs it with `signer` and returns the DER. For a self-signed certificate pass the same
// description as `tmpl` and `issuer`. The rules:
// - Names: tmpl.raw_subject when set, else tmpl.subject attribute by attribute (string
//   type chosen as Attribute says; a value that is not valid UTF-8 fails). The issuer is
//   issuer.raw_subject when set (a parsed issuer), else issuer.subject encoded the same way.
// - Validity: both times in UTC cut to whole seconds; UTCTime for the years 1950-2049,
//   GeneralizedTime otherwise. A time outside the years 1 to 9999 fails: "x509: validity time
//   <RFC 3339> is outside the years 1 to 9999".
// - Serial: minimal INTEGER (00 in front when the top bit is set).
// - Extensions in this order, each when the description has it: keyUsage (critical),
//   extKeyUsage, basicConstraints (critical; cA only when TRUE), subjectKeyIdentifier,
//   authorityKeyIdentifier (keyIdentifier only), subjectAltName (dNSName entries), then
//   extra_extensions. A DNS name with an octet above 0x7F fails: "x509: \"<name>\" cannot be
//   encoded as an IA5String".
// - subjectKeyIdentifier: tmpl.subject_key_id when given, else for a CA the SHA-1 of the
//   subject key's point, else none.
// - authorityKeyIdentifier: issuer.subject_key_id, only when the encoded issuer and subject
//   names differ and the issuer has one; tmpl.authority_key_id is not used.
// - When issuer.public_key is set, signer's public key must equal it: "x509: the signing key
//   does not match the issuer's public key".
// - ecdsa-with-SHA256 and a SHA-256 digest for a signer on any curve, verified with the
//   signer's public key right after signing; a failing check is an error. The nonce takes
//   fresh octets from the process's random source (random.h, see SignDigest); its failure
//   reads "x509: signing failed: <cause>" and keeps the cause for errors::Is.
// Every error starts "x509: ".
[[nodiscard]] std::expected<std::string, errors::Error> CreateCertificate(
    const Certificate& tmpl, const Certificate& issuer, const PublicKey& subject_key,
    const PrivateKey& signer);

// Verifies cert's signature (ECDSA with SHA-256/384/512) over its TBSCertificate with
// `key`. Needs a parsed certificate.
errors::Error CheckSignature(const Certificate& cert, const PublicKey& key);

}  // namespace pki
