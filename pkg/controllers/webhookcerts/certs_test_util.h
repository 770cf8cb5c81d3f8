// Shared by the unit tests of the certificate set: a fixture that runs ValidateCerts on
// prepared material with a capturing logger, and small readers of the resulting values.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "pkg/controllers/webhookcerts/certs.h"
#include "platform/log/capture_sink.h"
#include "platform/pki/cert.h"
#include "platform/pki/key.h"
#include "platform/pki/pem.h"

namespace webhookcerts::testutil {

inline const chronos::Time kT0 = chronos::Time::FromUnix(1700000000);  // 2023-11-14T22:13:20Z

// The PEM block under `key`; fails the test when it is missing or not PEM.
inline std::optional<pki::PemBlock> PemAt(const CertData& data, const std::string& key) {
  auto it = data.find(key);
  EXPECT_TRUE(it != data.end() && it->second) << key;
  if (it == data.end() || !it->second) return std::nullopt;
  auto block = pki::DecodePem(*it->second);
  EXPECT_TRUE(block) << key;
  if (!block) return std::nullopt;
  return std::move(*block);
}

// The certificate under `key`, parsed; fails the test when it is missing or unreadable.
inline pki::Certificate CertAt(const CertData& data, const std::string& key) {
  auto block = PemAt(data, key);
  if (!block) return {};
  auto cert = pki::ParseCertificate(block->bytes);
  EXPECT_TRUE(cert) << key << ": " << cert.error().Message();
  return cert ? *cert : pki::Certificate{};
}

inline pki::PrivateKey KeyAt(const CertData& data, const std::string& key) {
  auto block = PemAt(data, key);
  if (!block) return {};
  auto parsed = pki::ParseECPrivateKey(block->bytes);
  EXPECT_TRUE(parsed) << key << ": " << parsed.error().Message();
  return parsed ? *parsed : pki::PrivateKey{};
}

class CertsFixture : public ::testing::Test {
 protected:
  // A record wired to the capturing sink.
  Certs NewCerts(std::string domain, chronos::Time now) {
    Certs certs;
    certs.Log = logging::Logger(sink_);
    certs.Domain = std::move(domain);
    certs.Now = now;
    return certs;
  }

  // A fresh, complete set made at `now`.
  CertData MakeSet(const std::string& domain, chronos::Time now, chronos::Duration root_expiry,
                   chronos::Duration server_expiry) {
    Certs certs = NewCerts(domain, now);
    certs.RootCertExpiry = root_expiry;
    certs.ServerCertExpiry = server_expiry;
    errors::Error done = certs.ValidateCerts();
    EXPECT_FALSE(done) << done.Message();
    sink_->Clear();
    return certs.Data;
  }

  std::shared_ptr<logging::testutil::CaptureSink> sink_ =
      std::make_shared<logging::testutil::CaptureSink>();
};

}  // namespace webhookcerts::testutil
