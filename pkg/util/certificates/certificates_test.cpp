#include "pkg/util/certificates/certificates.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/log/capture_sink.h"
#include "platform/pki/cert.h"
#include "platform/pki/key.h"
#include "platform/pki/pem.h"

namespace certificates {
namespace {

using chronos::kHour;
using chronos::Time;
using logging::testutil::CaptureSink;

// The result as "valid" and "parser error", the two facts the cases check.
std::pair<bool, errors::Error> Split(const std::expected<bool, errors::Error>& result) {
  // An error turns into false plus that error, so false with an empty error means the certificate
  // was refused without a parser failure.
  if (!result) return {false, result.error()};
  return {*result, {}};
}

// A self-signed certificate valid from `start` to `end`.
std::string MakeCertPem(Time start, Time end) {
  auto key = pki::PrivateKey::Generate(pki::Curve::kP256);
  EXPECT_TRUE(key.has_value());
  pki::Certificate tmpl;
  tmpl.serial = pki::BigInt::FromUint64(7);
  tmpl.subject.attributes = {{std::string(pki::kOidCommonName), "expiry.test", 0}};
  tmpl.not_before = start;
  tmpl.not_after = end;
  // The template is passed as both subject and issuer, and the key signs its own public key, which
  // makes the certificate self-signed.
  auto der = pki::CreateCertificate(tmpl, tmpl, key->public_key(), *key);
  EXPECT_TRUE(der.has_value()) << der.error().Message();
  return pki::EncodePem("CERTIFICATE", *der);
}

class ExpirationTest : public ::testing::Test {
 protected:
  // Must stay above log_: members are initialised in declaration order, and log_ is built from
  // this pointer.
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
  logging::Logger log_{sink_};
  // A whole second, because X.509 validity times carry no fraction; end_ has to survive encoding
  // and parsing to compare equal to the logged time.
  Time start_ = Time::FromUnix(1700000000);
  Time end_ = start_.Add(48 * kHour);
};

TEST_F(ExpirationTest, MarginBoundaryIsInclusive) {
  const std::string pem = MakeCertPem(start_, end_);
  // Hour 36 of 48. The comparison is strict, so this very instant still counts as valid.
  const Time limit = end_.Add(-12 * kHour);

  auto [valid, err] = Split(ValidateCertificateExpiration(pem, 12 * kHour, limit, log_));
  EXPECT_TRUE(valid);
  EXPECT_FALSE(err);
  EXPECT_TRUE(sink_->entries().empty());

  // One nanosecond past the limit, given in another zone: same instant rules.
  const Time late = limit.Add(chronos::Duration(1)).In(-5 * 3600);
  std::tie(valid, err) = Split(ValidateCertificateExpiration(pem, 12 * kHour, late, log_));
  EXPECT_FALSE(valid);
  EXPECT_FALSE(err);
  ASSERT_EQ(sink_->entries().size(), 1u);
  const auto& entry = sink_->entries()[0];
  EXPECT_FALSE(entry.is_error);
  EXPECT_EQ(entry.message, "certificate is outdated, waiting for new ones");
  ASSERT_EQ(entry.pairs.size(), 1u);
  EXPECT_EQ(entry.pairs[0].key, "Valid until");
  EXPECT_EQ(entry.pairs[0].value.kind, logging::Value::Kind::kTime);
  EXPECT_EQ(entry.pairs[0].value.time, end_);
  // The logged time is in UTC, whatever zone `now` was given in.
  EXPECT_EQ(entry.pairs[0].value.time.OffsetSeconds(), 0);
}

TEST_F(ExpirationTest, ExpiredAndZeroOrNegativeMargin) {
  const std::string pem = MakeCertPem(start_, end_);
  EXPECT_FALSE(
      Split(ValidateCertificateExpiration(pem, chronos::Duration(0), end_.Add(kHour), log_)).first);
  // Without a margin the limit is the certificate's end itself, and that instant still passes.
  EXPECT_TRUE(Split(ValidateCertificateExpiration(pem, chronos::Duration(0), end_, log_)).first);
  // A negative margin lets a certificate count as valid past its end.
  EXPECT_TRUE(Split(ValidateCertificateExpiration(pem, -2 * kHour, end_.Add(kHour), log_)).first);
}

TEST_F(ExpirationTest, ExtremeMarginsDoNotWrap) {
  // The limit is notAfter - margin taken exactly: the most negative margin puts it some
  // 292 years later, the largest as far before, and neither wraps to the other side.
  const std::string pem = MakeCertPem(start_, end_);
  struct Case {
    chronos::Duration margin;
    bool valid;
  } cases[] = {
      {chronos::Duration::min(), true},
      {chronos::Duration::min() + chronos::Duration(1), true},
      {48 * kHour, true},
      {48 * kHour + chronos::Duration(1), false},
      {chronos::Duration::max(), false},
  };
  // `now` is start_, so a margin of exactly 48 hours puts the limit on start_ and passes, while
  // one nanosecond more puts it just before and fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.margin.count());
    sink_->Clear();
    auto [valid, err] = Split(ValidateCertificateExpiration(pem, c.margin, start_, log_));
    EXPECT_EQ(valid, c.valid);
    EXPECT_FALSE(err);
    EXPECT_EQ(sink_->entries().size(), c.valid ? 0u : 1u);
  }
}

TEST_F(ExpirationTest, UnreadableInput) {
  struct Case {
    std::string name;
    std::string text;
    std::string logged;  // the "error" value
    bool parser_error;   // returned as well
  } cases[] = {
      {"empty", "", "can't decode PEM file", false},
      {"no block", "just some text\n", "can't decode PEM file", false},
      {"broken base64", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
       "can't decode PEM file", false},
      {"not a certificate", pki::EncodePem("CERTIFICATE", "\x30\x03\x02\x01\x01"),
       "x509: malformed tbs certificate", true},
      {"key block",
       pki::EncodePem("PRIVATE KEY", *pki::MarshalECPrivateKey(*pki::PrivateKey::Generate())),
       "x509: malformed tbs certificate", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->Clear();
    auto [valid, err] = Split(ValidateCertificateExpiration(c.text, 12 * kHour, start_, log_));
    EXPECT_FALSE(valid);
    EXPECT_EQ(err.Message(), c.parser_error ? c.logged : "");
    ASSERT_EQ(sink_->entries().size(), 1u);
    const auto& entry = sink_->entries()[0];
    EXPECT_EQ(entry.message, "failed to parse certificate");
    ASSERT_EQ(entry.pairs.size(), 1u);
    EXPECT_EQ(entry.pairs[0].key, "error");
    EXPECT_EQ(entry.pairs[0].value.kind, logging::Value::Kind::kError);
    EXPECT_EQ(entry.pairs[0].value.text, c.logged);
  }
}

TEST_F(ExpirationTest, FirstGoodBlockAfterCommentsAndAnyLabel) {
  // The block that counts is the first good one; an expired one after it is not looked at.
  std::string pem = MakeCertPem(start_, end_);
  for (size_t at; (at = pem.find("CERTIFICATE")) != std::string::npos;) pem.replace(at, 11, "ANY");
  // The second certificate ends at start_, so with a 12-hour margin it would be refused. A valid
  // result therefore shows that the first block alone decided.
  const std::string text = "comment line\n" + pem + MakeCertPem(start_, start_);
  auto [valid, err] = Split(ValidateCertificateExpiration(text, 12 * kHour, start_, log_));
  EXPECT_TRUE(valid);
  EXPECT_FALSE(err);
  EXPECT_TRUE(sink_->entries().empty());
}

}  // namespace
}  // namespace certificates
