/*
 * Turns DER octets into a Certificate value, turns a Certificate description into signed DER, and
 * checks ECDSA signatures over the parsed form. Parsing walks nested der::Reader cursors: a read
 * consumes its element, so the order of the steps in ParseCertificate is the grammar itself, and
 * Empty() checks close the levels. Encoding refuses bad descriptions first, settles both names and
 * the key identifiers, builds the TBSCertificate with a der::Builder, then hashes, signs, verifies
 * and wraps it. The two directions meet where a parsed certificate is passed as issuer: its
 * raw_subject, subject_key_id and public_key then shape and constrain the new one. Failures are
 * returned as errors::Error values.
 */
#include "platform/pki/cert.h"

#include <fmt/core.h>

#include <algorithm>
#include <memory>

#include "platform/pki/der_internal.h"
#include "platform/pki/hash_internal.h"
#include "platform/strings/strings.h"

namespace pki {
namespace {

using der::Builder;
using der::Reader;

// Returns the bare unexpected rather than an expected, so one helper converts to the result type
// of functions with different value types (string, Time, Certificate).
std::unexpected<errors::Error> Fail(std::string text) {
  return std::unexpected(errors::New(std::move(text)));
}

// --- Strings -------------------------------------------------------------------------------

bool IsPrintableChar(unsigned char c) {
  // Plain ranges instead of isalnum keep the answer independent of the C locale. '*' and '_' are
  // outside the set, so "*.example.com" ends up as a UTF8String.
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ':
    case '\'':
    case '(':
    case ')':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '?':
      return true;
    default:
      return false;
  }
}

// --- Names ---------------------------------------------------------------------------------

std::expected<std::string, errors::Error> EncodeName(const Name& name) {
  // Done before building, because the builder callbacks below cannot return an error. Tag 0 is
  // checked too although it may become a PrintableString: printable characters are ASCII and so
  // pass anyway. Values with another explicit tag are written as given.
  for (const Attribute& a : name.attributes) {
    if ((a.tag == 0 || a.tag == der::kUtf8String) && !strings::IsValidUtf8(a.value)) {
      return Fail(fmt::format("x509: the value of name attribute {} is not valid UTF-8", a.type));
    }
  }
  Builder b;
  b.Add(der::kSequence, [&](Builder& seq) {
    for (const Attribute& a : name.attributes) {
      uint8_t tag = a.tag;
      if (tag == 0) {
        // all_of is true for an empty range, so an empty value becomes a PrintableString.
        tag = std::all_of(a.value.begin(), a.value.end(),
                          [](char c) { return IsPrintableChar(static_cast<unsigned char>(c)); })
                  ? der::kPrintableString
                  : der::kUtf8String;
      }
      // One SET per attribute. A multi-attribute RDN that was parsed and then encoded from its
      // attributes would come out as several RDNs, with different octets; raw_subject avoids that.
      seq.Add(der::kSet, [&](Builder& set) {
        set.Add(der::kSequence, [&](Builder& atv) {
          atv.AddOid(a.type);
          atv.AddElement(tag, a.value);
        });
      });
    }
  });
  // The callbacks do not look at the outcome of AddOid; an attribute type that is not a
  // well-formed OID shows up here, as a failed Finish.
  auto out = b.Finish();
  if (!out) return Fail("x509: malformed name attribute type");
  return std::move(*out);
}

// The string types a name's attribute value may take. RFC 5280 gives the attributes the
// certificates here carry a DirectoryString or one of these; the cluster's verifier refuses
// any other value, and a name copied from such a root would make leaves it refuses.
bool IsNameStringTag(uint8_t tag) {
  return tag == der::kUtf8String || tag == der::kNumericString || tag == der::kPrintableString ||
         tag == der::kT61String || tag == der::kIa5String || tag == der::kBmpString;
}

// Takes the contents of the Name SEQUENCE by value, so the caller's cursor stays put. On false,
// out may already hold the attributes before the bad one, so the caller has to drop it.
bool ParseName(Reader name, Name* out) {
  while (!name.Empty()) {
    Reader set;
    // A name without any SET is accepted as an empty name, but a SET that is there must hold at
    // least one attribute.
    if (!name.ReadElement(der::kSet, &set) || set.Empty()) return false;
    while (!set.Empty()) {
      Reader atv, value;
      Attribute a;
      if (!set.ReadElement(der::kSequence, &atv) || !atv.ReadOid(&a.type) ||
          !atv.ReadAny(&a.tag, &value) || !atv.Empty() || !IsNameStringTag(a.tag)) {
        return false;
      }
      // The octets are copied without conversion or character check. A BMPString therefore keeps
      // its two-octet units, and Name::Get returns them like that.
      a.value = std::string(value.Rest());
      out->attributes.push_back(std::move(a));
    }
  }
  return true;
}

// --- Times ---------------------------------------------------------------------------------

void EncodeTime(Builder& b, const chronos::Time& t) {
  // The year is taken after conversion to UTC, and that year picks the form: 01:00 on 1 January
  // 2050 at +02:00 is 23:00 on 31 December 2049 in UTC and is written as UTCTime 491231230000Z.
  const chronos::Civil c = t.UTC().TruncateToSecond().ToCivil();
  if (c.year >= 1950 && c.year <= 2049) {
    b.AddElement(der::kUtcTime, fmt::format("{:02}{:02}{:02}{:02}{:02}{:02}Z", c.year % 100,
                                            c.month, c.day, c.hour, c.minute, c.second));
  } else {
    // The width is a minimum: year 1 is padded to 0001, but year 10000 would take five digits.
    // CreateCertificate refuses such times before it gets here.
    b.AddElement(der::kGeneralizedTime, fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}Z", c.year,
                                                    c.month, c.day, c.hour, c.minute, c.second));
  }
}

// RFC 5280 forms only: YYMMDDHHMMSSZ and YYYYMMDDHHMMSSZ. Anything else is a malformed
// validity.
std::expected<chronos::Time, errors::Error> ReadTime(Reader& r) {
  const auto malformed = [] { return Fail("x509: malformed validity"); };
  uint8_t tag;
  Reader v;
  if (!r.ReadAny(&tag, &v)) return malformed();
  std::string_view s = v.Rest();
  // Serves both as the width of the year and as the test of the tag, with 0 for a tag that is no
  // time. The 11 is five two-digit fields plus the Z, so the valid lengths are 13 and 15.
  const size_t year_digits = tag == der::kUtcTime ? 2 : tag == der::kGeneralizedTime ? 4 : 0;
  if (year_digits == 0 || s.size() != year_digits + 11 || s.back() != 'Z') return malformed();
  // Fixed runs of digits from the front.
  auto take = [&s](size_t width, int& field) {
    // The length check above guarantees that width characters are left. The prefix is dropped even
    // when the digits are bad, which does no harm because the caller stops at the first false.
    const auto value = strings::ParseUint(s.substr(0, width));
    field = static_cast<int>(value.value_or(0));
    s.remove_prefix(width);
    return value.has_value();
  };
  chronos::Civil c;
  // The short-circuit chain runs left to right, and must, since each take eats the front of s.
  // After the sixth only the Z is left.
  if (!take(year_digits, c.year) || !take(2, c.month) || !take(2, c.day) || !take(2, c.hour) ||
      !take(2, c.minute) || !take(2, c.second)) {
    return malformed();
  }
  // Mirrors the 1950-2049 window of EncodeTime: 49 becomes 2049 and 50 becomes 1950.
  if (tag == der::kUtcTime) c.year += c.year < 50 ? 2000 : 1900;
  // The checked conversion refuses fields that are digits but no date or time, such as 29 February
  // 2049, hour 24 or second 60.
  const auto t = chronos::Time::FromCivilChecked(c);
  if (!t || !t->InFourDigitYears()) return malformed();
  return *t;
}

// --- Extensions ----------------------------------------------------------------------------

bool ParseExtension(const Extension& ext, Certificate* cert) {
  // Decodes the extensions it knows into their own Certificate fields. An unknown id gives true
  // and leaves the fields alone; its raw value is kept by the caller in cert.extensions. Rest()
  // hands out views, so what is kept here is copied into strings.
  Reader r(ext.value);
  if (ext.id == kOidKeyUsage) {
    return r.ReadNamedBits(&cert->key_usage) && r.Empty();
  }
  if (ext.id == kOidExtKeyUsage) {
    Reader seq;
    if (!r.ReadElement(der::kSequence, &seq) || !r.Empty()) return false;
    while (!seq.Empty()) {
      std::string oid;
      if (!seq.ReadOid(&oid)) return false;
      cert->ext_key_usage.push_back(std::move(oid));
    }
    return true;
  }
  if (ext.id == kOidBasicConstraints) {
    Reader seq;
    if (!r.ReadElement(der::kSequence, &seq) || !r.Empty()) return false;
    // An empty SEQUENCE is a complete basicConstraints: this flag is then the only trace of it,
    // with is_ca still false and max_path_len unset.
    cert->basic_constraints_valid = true;
    if (seq.NextTagIs(der::kBoolean) && !seq.ReadBoolean(&cert->is_ca)) return false;
    if (seq.NextTagIs(der::kInteger)) {
      int64_t len;
      // The length is taken whether or not cA was TRUE. CreateCertificate writes it back only for
      // a CA.
      if (!seq.ReadSmallInteger(&len) || len < 0) return false;
      cert->max_path_len = len;
    }
    return seq.Empty();
  }
  if (ext.id == kOidSubjectKeyId) {
    Reader id;
    if (!r.ReadElement(der::kOctetString, &id) || !r.Empty()) return false;
    cert->subject_key_id = std::string(id.Rest());
    return true;
  }
  if (ext.id == kOidAuthorityKeyId) {
    Reader seq, id;
    bool present;
    // keyIdentifier is optional, so a SEQUENCE without it is well-formed and leaves
    // authority_key_id empty. seq is not required to be empty afterwards, as other fields may
    // follow.
    if (!r.ReadElement(der::kSequence, &seq) || !r.Empty() ||
        !seq.ReadOptional(der::ContextTag(0, false), &id, &present)) {
      return false;
    }
    if (present) cert->authority_key_id = std::string(id.Rest());
    return true;  // issuer and serial fields are not used here
  }
  if (ext.id == kOidSubjectAltName) {
    Reader seq;
    if (!r.ReadElement(der::kSequence, &seq) || !r.Empty()) return false;
    while (!seq.Empty()) {
      uint8_t tag;
      Reader name;
      if (!seq.ReadAny(&tag, &name)) return false;
      // Context tag 2 is dNSName. Other kinds of name, such as IP addresses, are passed over
      // without an error and remain visible only in the raw extension.
      if (tag != der::ContextTag(2, false)) continue;
      const std::string_view dns = name.Rest();
      // The same 7-bit limit that CreateCertificate applies, so dns_names from a parsed
      // certificate can be encoded again.
      if (std::any_of(dns.begin(), dns.end(),
                      [](char c) { return static_cast<unsigned char>(c) > 0x7f; })) {
        return false;
      }
      cert->dns_names.emplace_back(dns);
    }
    return true;
  }
  return true;
}

// Called only after ParseExtension returned false, which it does not do for unknown ids, so the
// last return needs no comparison. An extension newly decoded there needs a line here, or its
// errors would speak of the subject alternative name.
std::string_view ExtensionName(std::string_view id) {
  if (id == kOidKeyUsage) return "key usage";
  if (id == kOidExtKeyUsage) return "extended key usage";
  if (id == kOidBasicConstraints) return "basic constraints";
  if (id == kOidSubjectKeyId) return "subject key identifier";
  if (id == kOidAuthorityKeyId) return "authority key identifier";
  return "subject alternative name";
}

// --- Signatures ----------------------------------------------------------------------------

using DigestFn = std::string (*)(std::string_view);

// Chooses by the signature OID alone, not by the key's curve. ParseCertificate accepts any
// well-formed OID, so an unsupported one first matters here; nullptr is how CheckSignature learns
// of it.
DigestFn DigestFor(std::string_view sig_oid) {
  if (sig_oid == kOidEcdsaWithSha256) return Sha256;
  if (sig_oid == kOidEcdsaWithSha384) return Sha384;
  if (sig_oid == kOidEcdsaWithSha512) return Sha512;
  return nullptr;
}

}  // namespace

// The view points into the matching attribute's string and is good only while that Name is alive
// and unchanged. An absent type and an empty value look the same to the caller.
std::string_view Name::Get(std::string_view type) const {
  for (const Attribute& a : attributes) {
    if (a.type == type) return a.value;
  }
  return {};
}

// Works with two cursors: outer spans the three parts of the certificate and tbs the fields of the
// first. The string_views collected on the way point into input; the raw parts and the signature
// are copied into strings before returning. The signature is not verified here, see
// CheckSignature.
std::expected<Certificate, errors::Error> ParseCertificate(std::string_view input) {
  Certificate cert;
  Reader in(input), outer, tbs;
  std::string_view tbs_whole;
  if (!in.ReadElement(der::kSequence, &outer)) return Fail("x509: malformed certificate");
  if (!in.Empty()) return Fail("x509: trailing data after the certificate");
  // tbs_whole spans the tag and length as well as the contents, because the signature is computed
  // over the whole element.
  if (!outer.ReadElement(der::kSequence, &tbs, &tbs_whole)) {
    return Fail("x509: malformed tbs certificate");
  }

  Reader version;
  bool has_version;
  // The encoded number is one less than the version: 2 stands for version 3. When the field is
  // absent v stays 0, which is version 1.
  int64_t v = 0;
  if (!tbs.ReadOptional(der::ContextTag(0, true), &version, &has_version) ||
      (has_version && (!version.ReadSmallInteger(&v) || !version.Empty()))) {
    return Fail("x509: malformed version");
  }
  if (v < 0 || v > 2) return Fail(fmt::format("x509: invalid version {}", v + 1));
  cert.version = static_cast<int>(v) + 1;

  std::string_view serial;
  // Read as a signed number, so a serial of FF comes out as -1. Parsing accepts it, whereas
  // CreateCertificate refuses negative serials.
  if (!tbs.ReadSignedInteger(&serial)) return Fail("x509: malformed serial number");
  cert.serial = BigInt::FromTwosComplement(serial);

  Reader alg_content;
  std::string_view inner_alg_whole;
  // Only the OID is taken out. Whatever follows it in the identifier is not looked at here but
  // still counts when the whole element is compared with the outer one below.
  if (!tbs.ReadElement(der::kSequence, &alg_content, &inner_alg_whole) ||
      !alg_content.ReadOid(&cert.signature_algorithm)) {
    return Fail("x509: malformed signature algorithm identifier");
  }

  Reader issuer, subject, validity;
  std::string_view issuer_whole, subject_whole, spki_whole;
  if (!tbs.ReadElement(der::kSequence, &issuer, &issuer_whole) ||
      !ParseName(issuer, &cert.issuer)) {
    return Fail("x509: malformed issuer");
  }
  cert.raw_issuer = std::string(issuer_whole);
  if (!tbs.ReadElement(der::kSequence, &validity)) return Fail("x509: malformed validity");
  // The pointers stand in the order of the fields, notBefore first. The two times are not
  // compared, so a certificate that ends before it starts still parses.
  for (chronos::Time* t : {&cert.not_before, &cert.not_after}) {
    auto time = ReadTime(validity);
    if (!time) return std::unexpected(time.error());
    *t = *time;
  }
  if (!validity.Empty()) return Fail("x509: malformed validity");
  if (!tbs.ReadElement(der::kSequence, &subject, &subject_whole) ||
      !ParseName(subject, &cert.subject)) {
    return Fail("x509: malformed subject");
  }
  cert.raw_subject = std::string(subject_whole);
  if (!tbs.ReadElement(der::kSequence, nullptr, &spki_whole)) {
    return Fail("x509: malformed subject public key info");
  }
  // Gets the whole element with its header, and its error is passed on unchanged: a certificate
  // whose key cannot be read does not parse at all.
  auto key = ParsePublicKey(spki_whole);
  if (!key) return std::unexpected(key.error());
  cert.public_key = std::move(*key);

  // Unique identifiers are read from version 2 on and extensions only in version 3. In an older
  // version they are left unread, and the tbs.Empty() check further down then refuses the
  // certificate.
  if (cert.version >= 2) {
    bool present;
    Reader ignored;
    if (!tbs.ReadOptional(der::ContextTag(1, false), &ignored, &present) ||
        !tbs.ReadOptional(der::ContextTag(2, false), &ignored, &present)) {
      return Fail("x509: malformed unique identifier");
    }
  }
  if (cert.version == 3) {
    Reader wrapper, list;
    bool present;
    if (!tbs.ReadOptional(der::ContextTag(3, true), &wrapper, &present) ||
        (present && (!wrapper.ReadElement(der::kSequence, &list) || !wrapper.Empty()))) {
      return Fail("x509: malformed extensions");
    }
    while (present && !list.Empty()) {
      Reader ext, value;
      Extension e;
      // The critical flag is optional and defaults to FALSE, so a BOOLEAN is read only when it
      // comes next; the order id, flag, value is fixed.
      if (!list.ReadElement(der::kSequence, &ext) || !ext.ReadOid(&e.id) ||
          (ext.NextTagIs(der::kBoolean) && !ext.ReadBoolean(&e.critical)) ||
          !ext.ReadElement(der::kOctetString, &value) || !ext.Empty()) {
        return Fail("x509: malformed extension");
      }
      e.value = std::string(value.Rest());
      // Has to come before ParseExtension, which appends to lists such as dns_names and overwrites
      // single fields, so a repeated extension would blend with the first.
      for (const Extension& seen : cert.extensions) {
        if (seen.id == e.id) {
          return Fail(fmt::format("x509: certificate contains duplicate extension {}", e.id));
        }
      }
      // Runs before e is moved into the list, since the decoding and the error text both need it
      // whole.
      if (!ParseExtension(e, &cert)) {
        return Fail(fmt::format("x509: malformed {} extension", ExtensionName(e.id)));
      }
      cert.extensions.push_back(std::move(e));
    }
  }
  if (!tbs.Empty()) return Fail("x509: unexpected data at the end of the tbs certificate");

  std::string_view outer_alg_whole;
  if (!outer.ReadElement(der::kSequence, nullptr, &outer_alg_whole)) {
    return Fail("x509: malformed signature algorithm identifier");
  }
  // Compares whole elements, parameters included. The outer identifier lies outside the signed
  // octets, so signature_algorithm is taken from the inner one and the outer must merely repeat
  // it.
  if (outer_alg_whole != inner_alg_whole) {
    return Fail("x509: inner and outer signature algorithm identifiers don't match");
  }
  std::string_view signature;
  if (!outer.ReadBitStringOctets(&signature) || !outer.Empty()) {
    return Fail("x509: malformed signature");
  }
  cert.signature = std::string(signature);
  cert.raw_tbs = std::string(tbs_whole);
  // Setting raw is what makes IsParsed() true; it cannot be empty here because a SEQUENCE has been
  // read from input.
  cert.raw = std::string(input);
  return cert;
}

// Checks the description before building, because the builder callbacks have no way to return an
// error. tmpl and issuer may be the same object, and neither is changed: the computed names and
// key identifiers live in locals.
std::expected<std::string, errors::Error> CreateCertificate(const Certificate& tmpl,
                                                            const Certificate& issuer,
                                                            const PublicKey& subject_key,
                                                            const PrivateKey& signer) {
  if (signer.empty()) return Fail("x509: no signing key");
  if (subject_key.spki.empty()) return Fail("x509: no subject public key");
  if (tmpl.serial.IsNegative()) return Fail("x509: serial number must not be negative");
  const std::string serial = tmpl.serial.ToBytes();
  // Counts the octets of the magnitude: 2^160 needs 21 and is refused, while 2^160 - 1 just fits.
  if (serial.size() > 20) return Fail("x509: serial number exceeds 20 octets");
  // Only an issuer that carries a public key, such as a parsed one, can be checked. For a plain
  // description the caller answers for the pairing.
  if (issuer.public_key && !signer.SamePublicKey(*issuer.public_key)) {
    return Fail("x509: the signing key does not match the issuer's public key");
  }
  // Four-digit years are all that either time form can hold.
  for (const chronos::Time& t : {tmpl.not_before, tmpl.not_after}) {
    if (!t.InFourDigitYears()) {
      return Fail(fmt::format("x509: validity time {} is outside the years 1 to 9999",
                              t.UTC().FormatRFC3339()));
    }
  }
  for (const std::string& dns : tmpl.dns_names) {
    if (std::any_of(dns.begin(), dns.end(),
                    [](char c) { return static_cast<unsigned char>(c) > 0x7f; })) {
      return Fail(fmt::format("x509: {} cannot be encoded as an IA5String", strings::Quote(dns)));
    }
  }

  // A parsed certificate's subject is kept byte for byte; a described one is encoded.
  auto subject_of = [](const Certificate& c) -> std::expected<std::string, errors::Error> {
    // raw_subject wins over subject, so editing the subject of a parsed certificate has no effect
    // on the encoding until raw_subject is cleared.
    if (!c.raw_subject.empty()) return c.raw_subject;
    return EncodeName(c.subject);
  };
  auto subject = subject_of(tmpl);
  if (!subject) return std::unexpected(subject.error());
  auto issuer_name = subject_of(issuer);
  if (!issuer_name) return std::unexpected(issuer_name.error());
  std::string subject_der = std::move(*subject), issuer_der = std::move(*issuer_name);

  std::string ski = tmpl.subject_key_id;
  // Hangs on is_ca alone, not on basic_constraints_valid. A given identifier is used as it is.
  if (ski.empty() && tmpl.is_ca) ski = Sha1(subject_key.point);
  std::string aki;
  // Compares encoded octets, so equal text in different string types counts as different names. An
  // issuer that is only a description usually has an empty subject_key_id, even if the root made
  // from it gets a computed one, and then no identifier is written.
  if (issuer_der != subject_der && !issuer.subject_key_id.empty()) aki = issuer.subject_key_id;

  static constexpr std::string_view kStandard[] = {kOidKeyUsage,         kOidExtKeyUsage,
                                                   kOidBasicConstraints, kOidSubjectKeyId,
                                                   kOidAuthorityKeyId,   kOidSubjectAltName};
  // An extra extension may not use one of the six standard ids, even when the description leaves
  // that extension out, nor repeat an earlier extra. ParseCertificate refuses duplicates, so such
  // a certificate could not be read back.
  for (size_t i = 0; i < tmpl.extra_extensions.size(); ++i) {
    const std::string& id = tmpl.extra_extensions[i].id;
    const bool standard =
        std::find(std::begin(kStandard), std::end(kStandard), id) != std::end(kStandard);
    bool repeated = false;
    for (size_t j = 0; j < i; ++j) repeated = repeated || tmpl.extra_extensions[j].id == id;
    if (standard || repeated) return Fail(fmt::format("x509: duplicate extension {}", id));
  }

  // Every certificate made here is signed with SHA-256, whatever the signer's curve: a
  // root kept from elsewhere may sit on P-384 or P-521, and the profile stays the same.
  const auto add_alg = [](Builder& b) {
    // Used for both the inner and the outer identifier, which makes them equal octet for octet, as
    // ParseCertificate demands.
    b.Add(der::kSequence, [](Builder& alg) { alg.AddOid(kOidEcdsaWithSha256); });
  };
  const auto add_ext = [](Builder& list, std::string_view id, bool critical, auto&& value) {
    // value is a callback that writes the extension's DER inside the OCTET STRING. The flag is
    // written only when TRUE, since DER leaves out defaults.
    list.Add(der::kSequence, [&](Builder& ext) {
      ext.AddOid(id);
      if (critical) ext.AddBoolean(true);
      ext.Add(der::kOctetString, value);
    });
  };
  // Must repeat the conditions of the blocks below. An extension added there but not here would be
  // lost whenever it is the only one; without any, the [3] element is left out rather than written
  // with an empty list.
  const bool any_extension = tmpl.key_usage != 0 || !tmpl.ext_key_usage.empty() ||
                             tmpl.basic_constraints_valid || !ski.empty() || !aki.empty() ||
                             !tmpl.dns_names.empty() || !tmpl.extra_extensions.empty();

  Builder tbs;
  tbs.Add(der::kSequence, [&](Builder& t) {
    // The number 2 means version 3, and it is written even when no extensions follow.
    t.Add(der::ContextTag(0, true), [](Builder& v) { v.AddSmallInteger(2); });
    t.AddUnsignedInteger(serial);
    add_alg(t);
    t.AddRaw(issuer_der);
    t.Add(der::kSequence, [&](Builder& validity) {
      EncodeTime(validity, tmpl.not_before);
      EncodeTime(validity, tmpl.not_after);
    });
    t.AddRaw(subject_der);
    t.AddRaw(subject_key.spki);
    // Leaves only this callback: the TBSCertificate then ends after the public key, and building
    // and signing go on.
    if (!any_extension) return;
    t.Add(der::ContextTag(3, true), [&](Builder& wrapper) {
      wrapper.Add(der::kSequence, [&](Builder& list) {
        if (tmpl.key_usage != 0) {
          // Bit n goes to the n-th place from the top and trailing zeros are cut: bits 0, 2 and 5
          // give 03 02 02 A4, where the third octet counts two unused bits.
          add_ext(list, kOidKeyUsage, true, [&](Builder& v) { v.AddNamedBits(tmpl.key_usage); });
        }
        if (!tmpl.ext_key_usage.empty()) {
          add_ext(list, kOidExtKeyUsage, false, [&](Builder& v) {
            v.Add(der::kSequence, [&](Builder& seq) {
              for (const std::string& oid : tmpl.ext_key_usage) seq.AddOid(oid);
            });
          });
        }
        if (tmpl.basic_constraints_valid) {
          add_ext(list, kOidBasicConstraints, true, [&](Builder& v) {
            v.Add(der::kSequence, [&](Builder& seq) {
              // cA FALSE is the default and DER leaves defaults out.
              if (tmpl.is_ca) seq.AddBoolean(true);
              // A path length on a description that is not a CA is dropped without an error; the
              // SEQUENCE then stays empty, 30 00.
              if (tmpl.is_ca && tmpl.max_path_len) seq.AddSmallInteger(*tmpl.max_path_len);
            });
          });
        }
        if (!ski.empty()) {
          // The identifier is itself an OCTET STRING, so it ends up wrapped twice, once here and
          // once by add_ext.
          add_ext(list, kOidSubjectKeyId, false,
                  [&](Builder& v) { v.AddElement(der::kOctetString, ski); });
        }
        if (!aki.empty()) {
          add_ext(list, kOidAuthorityKeyId, false, [&](Builder& v) {
            v.Add(der::kSequence,
                  [&](Builder& seq) { seq.AddElement(der::ContextTag(0, false), aki); });
          });
        }
        if (!tmpl.dns_names.empty()) {
          add_ext(list, kOidSubjectAltName, false, [&](Builder& v) {
            v.Add(der::kSequence, [&](Builder& seq) {
              for (const std::string& dns : tmpl.dns_names) {
                seq.AddElement(der::ContextTag(2, false), dns);
              }
            });
          });
        }
        for (const Extension& e : tmpl.extra_extensions) {
          // The value goes in as it stands and is not checked to be DER; that is up to the caller.
          add_ext(list, e.id, e.critical, [&](Builder& v) { v.AddRaw(e.value); });
        }
      });
    });
  });
  auto tbs_der = tbs.Finish();
  // OIDs from ext_key_usage and extra_extensions reach the builder unchecked. A malformed one
  // fails here, and the text does not say which.
  if (!tbs_der) return Fail("x509: malformed object identifier in the certificate description");

  const std::string digest = Sha256(*tbs_der);
  auto sig = SignDigest(signer, digest);
  if (!sig) return std::unexpected(errors::Wrap(sig.error(), "x509: signing failed"));
  // A fault during signing must not leave a bad certificate behind.
  if (!VerifyDigest(signer, digest, *sig)) {
    return Fail("x509: signature over the certificate does not verify");
  }

  Builder cert;
  cert.Add(der::kSequence, [&](Builder& c) {
    // The octets that were hashed go in unchanged; building them a second time would risk a
    // signature over something else.
    c.AddRaw(*tbs_der);
    add_alg(c);
    c.AddBitString(*sig);
  });
  return cert.bytes();
}

// A default-constructed Error means success and tests false, so a true result is a failure. Only
// the signature is checked: names, validity times and the CA flag play no part.
errors::Error CheckSignature(const Certificate& cert, const PublicKey& key) {
  if (!cert.IsParsed()) return errors::New("x509: certificate was not parsed");
  const DigestFn digest = DigestFor(cert.signature_algorithm);
  if (digest == nullptr) {
    return errors::New(
        fmt::format("x509: unsupported signature algorithm {}", cert.signature_algorithm));
  }
  if (!key.IsEc()) return errors::New("x509: signature key is not an EC key");
  if (!VerifyDigest(key, digest(cert.raw_tbs), cert.signature)) {
    return errors::New("x509: ECDSA verification failure");
  }
  return {};
}

}  // namespace pki
