// The renewal decisions: what each kind of handed-in material leads to, what is logged, what is
// made anew and which bytes are kept.
#include "pkg/controllers/webhookcerts/certs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pkg/controllers/webhookcerts/certs_test_util.h"
#include "platform/pki/random.h"

namespace webhookcerts {
namespace {

using chronos::Duration;
using chronos::kHour;
using chronos::Time;
using testutil::CertAt;
using testutil::KeyAt;
using testutil::kT0;

// A throwaway P-256 key in the PKCS #8 form, which the root check must refuse.
constexpr std::string_view kPkcs8Key =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg//EqpbNtTKgvIXjA\n"
    "w2irTyUXdgoLVKscQ70WgX7LhvShRANCAASTXuGgAIETxJsmY7leO2BjSmj76DMV\n"
    "LmOoagZjNYNQEdjtCubahT3c+wKVAeCJPs0uhY2THUWLUTSLVGIomLWI\n"
    "-----END PRIVATE KEY-----\n";

const std::vector<std::string> kRootMade = {"generating root certificate",
                                            "root certificate generated"};
const std::vector<std::string> kServerMade = {"generating server certificate",
                                              "server certificate generated"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

enum class Renewed { kNothing, kServer, kBoth };

// An expected pair: a text (a trailing '*' makes it a prefix) or a time with its offset.
struct Pair {
  Pair(std::string k, std::string t, std::optional<Time> at = std::nullopt)
      : key(std::move(k)), text(std::move(t)), time(at) {}
  std::string key;
  std::string text;
  std::optional<Time> time;
};

class DecisionTest : public testutil::CertsFixture {
 protected:
  // Root valid 100 h and server 60 h from kT0; checked at kT0 + 1 h both stay.
  void SetUp() override { base_ = MakeSet("svc.test", kT0, 100 * kHour, 60 * kHour); }
  CertData base_;
};

TEST_F(DecisionTest, Table) {
  const CertData other = MakeSet("svc.test", kT0, 100 * kHour, 60 * kHour);
  const CertData short_root = MakeSet("svc.test", kT0, 20 * kHour, 100 * kHour);
  const CertData long_server = MakeSet("svc.test", kT0, 100 * kHour, 200 * kHour);
  auto use = [](const CertData& set) { return [&set](CertData& d) { d = set; }; };
  const Time ok = kT0.Add(kHour);
  const Time root_limit = kT0.Add(88 * kHour);                         // root notAfter - 12 h
  const Time server_limit = kT0.Add(48 * kHour);                       // server notAfter - 12 h
  const Time zoned = root_limit.Add(Duration(1)).In(3 * 3600 + 1800);  // +03:30
  const std::string no_pem = "can't decode PEM file";

  struct Case {
    std::string name;
    std::function<void(CertData&)> edit;  // null: no SrcData at all
    Time now;
    std::vector<std::string> messages;
    std::vector<Pair> pairs;  // of the first message
    Renewed renewed;
  };
  auto drop = [](std::vector<std::string> keys) {
    return [keys](CertData& d) {
      for (const auto& k : keys) d.erase(k);
    };
  };
  auto set = [](std::string key, std::optional<std::string> value) {
    return [key, value](CertData& d) { d[key] = value; };
  };
  const auto no_root = Join({"No root certificates found, creating"}, Join(kRootMade, kServerMade));
  auto root_fail = [&](std::string msg) { return Join({msg}, Join(kRootMade, kServerMade)); };
  const auto no_server = Join({"No server certificates found, creating"}, kServerMade);
  auto server_fail = [&](std::string msg) {
    return Join({msg, "server certificate failed to parse or is outdated"}, kServerMade);
  };

  const Case cases[] = {
      {"no SrcData", nullptr, ok, no_root, {}, Renewed::kBoth},
      {"empty SrcData", [](CertData& d) { d.clear(); }, ok, no_root, {}, Renewed::kBoth},
      {"only ca.crt", drop({"ca.key"}), ok, no_root, {}, Renewed::kBoth},
      {"only ca.key", drop({"ca.crt"}), ok, no_root, {}, Renewed::kBoth},
      {"null ca.crt counts as absent",
       set("ca.crt", std::nullopt),
       ok,
       no_root,
       {},
       Renewed::kBoth},
      {"empty ca.crt",
       set("ca.crt", ""),
       ok,
       root_fail("Failed to parse root certificates, renewing"),
       {{"error", no_pem}},
       Renewed::kBoth},
      {"ca.crt without PEM",
       set("ca.crt", "MIIB not armoured"),
       ok,
       root_fail("Failed to parse root certificates, renewing"),
       {{"error", no_pem}},
       Renewed::kBoth},
      {"key block in ca.crt",
       [&](CertData& d) { d["ca.crt"] = *d["ca.key"]; },
       ok,
       root_fail("Failed to parse root certificates, renewing"),
       {{"error", "x509: *"}},
       Renewed::kBoth},
      {"root notAfter exactly 12 h ahead", use(long_server), root_limit, {}, {}, Renewed::kNothing},
      {"root notAfter 1 ns short of 12 h",
       use(long_server),
       zoned,
       root_fail("Root certificates are about to expire, renewing"),
       {{"current", "", zoned}, {"expiration", "", kT0.Add(100 * kHour)}},
       Renewed::kBoth},
      {"expired root, its garbage key never read",
       set("ca.key", "garbage"),
       kT0.Add(500 * kHour),
       root_fail("Root certificates are about to expire, renewing"),
       {{"current", "", kT0.Add(500 * kHour)}, {"expiration", "", kT0.Add(100 * kHour)}},
       Renewed::kBoth},
      {"ca.key without PEM",
       set("ca.key", "garbage"),
       ok,
       root_fail("Failed to parse root key, renewing"),
       {{"error", no_pem}},
       Renewed::kBoth},
      {"PKCS #8 ca.key",
       set("ca.key", std::string(kPkcs8Key)),
       ok,
       root_fail("Failed to parse root key, renewing"),
       {{"error", "x509: *"}},
       Renewed::kBoth},
      {"ca.key of another pair, server pair valid",
       set("ca.key", *other.at("ca.key")),
       ok,
       {},
       {},
       Renewed::kNothing},
      {"tls.crt missing", drop({"tls.crt"}), ok, no_server, {}, Renewed::kServer},
      {"tls.key missing", drop({"tls.key"}), ok, no_server, {}, Renewed::kServer},
      {"tls.key null", set("tls.key", std::nullopt), ok, no_server, {}, Renewed::kServer},
      {"tls.crt without PEM",
       set("tls.crt", "garbage"),
       ok,
       server_fail("failed to parse certificate"),
       {{"error", no_pem}},
       Renewed::kServer},
      {"key block in tls.crt",
       [](CertData& d) { d["tls.crt"] = *d["tls.key"]; },
       ok,
       server_fail("failed to parse certificate"),
       {{"error", "x509: *"}},
       Renewed::kServer},
      {"server notAfter exactly 12 h ahead", nullptr, server_limit, {}, {}, Renewed::kNothing},
      {"server notAfter 1 ns short of 12 h",
       nullptr,
       server_limit.Add(Duration(1)),
       server_fail("certificate is outdated, waiting for new ones"),
       {{"Valid until", "", kT0.Add(60 * kHour)}},
       Renewed::kServer},
      {"all valid, garbage tls.key, extras pass",
       [](CertData& d) {
         d["tls.key"] = "garbage";
         d["ca.crt.old"] = "old root";
         d["extra"] = std::nullopt;
         d["notes.txt"] = "";
       },
       ok,
       {},
       {},
       Renewed::kNothing},
      {"root renewed, extras and ca.crt.old replaced",
       [](CertData& d) {
         d["ca.key"] = "garbage";
         d["ca.crt.old"] = "old root";
         d["notes.txt"] = "kept";
       },
       ok,
       root_fail("Failed to parse root key, renewing"),
       {{"error", no_pem}},
       Renewed::kBoth},
      {"root renewed while server is valid: no server check",
       use(short_root),
       kT0.Add(9 * kHour),
       root_fail("Root certificates are about to expire, renewing"),
       {{"current", "", kT0.Add(9 * kHour)}, {"expiration", "", kT0.Add(20 * kHour)}},
       Renewed::kBoth},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->Clear();
    Certs certs = NewCerts("svc.test", c.now);
    // Cases that only move the reference time still hand in the base material.
    std::optional<CertData> src;
    if (c.edit || c.renewed != Renewed::kBoth || c.now != ok) {
      src = base_;
      if (c.edit) c.edit(*src);
    }
    certs.SrcData = src;
    errors::Error done = certs.ValidateCerts();
    ASSERT_FALSE(done) << done.Message();

    EXPECT_EQ(sink_->Messages(), c.messages);
    if (!c.pairs.empty()) {
      const auto& got = sink_->entries().front().pairs;
      ASSERT_EQ(got.size(), c.pairs.size());
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].key, c.pairs[i].key);
        if (c.pairs[i].time) {
          EXPECT_EQ(got[i].value.kind, logging::Value::Kind::kTime);
          EXPECT_EQ(got[i].value.time, *c.pairs[i].time);
          EXPECT_EQ(got[i].value.time.OffsetSeconds(), c.pairs[i].time->OffsetSeconds());
        } else {
          EXPECT_EQ(got[i].value.kind, logging::Value::Kind::kError);
          const std::string& want = c.pairs[i].text;
          if (want.ends_with('*')) {
            EXPECT_TRUE(got[i].value.text.starts_with(want.substr(0, want.size() - 1)))
                << got[i].value.text;
          } else {
            EXPECT_EQ(got[i].value.text, want);
          }
        }
      }
    }
    for (const auto& entry : sink_->entries()) {
      EXPECT_FALSE(entry.is_error);
      EXPECT_EQ(entry.verbosity, 0);
    }

    const CertData in = src.value_or(CertData{});
    auto in_value = [&](const std::string& k) {
      auto it = in.find(k);
      return it == in.end() ? std::optional<std::string>() : it->second;
    };
    // Entries other than the four pair files and ca.crt.old pass through untouched.
    for (const auto& [k, v] : in) {
      if (k.starts_with("ca.") || k.starts_with("tls.")) continue;
      ASSERT_TRUE(certs.Data.contains(k)) << k;
      EXPECT_EQ(certs.Data.at(k), v) << k;
    }
    switch (c.renewed) {
      case Renewed::kNothing:
        EXPECT_EQ(certs.Data, in);
        ASSERT_TRUE(certs.RootCert && certs.RootPrivateKey);
        EXPECT_EQ(certs.RootCert->raw, CertAt(in, "ca.crt").raw);
        EXPECT_EQ(certs.RootPrivateKey->scalar(), KeyAt(in, "ca.key").scalar());
        break;
      case Renewed::kServer: {
        for (const char* k : {"ca.crt", "ca.key", "ca.crt.old"}) {
          EXPECT_EQ(certs.Data.contains(k), in.contains(k)) << k;
          if (in.contains(k)) {
            EXPECT_EQ(certs.Data.at(k), in.at(k)) << k;
          }
        }
        EXPECT_NE(certs.Data.at("tls.key"), in_value("tls.key"));
        const pki::Certificate root = CertAt(in, "ca.crt");
        const pki::Certificate server = CertAt(certs.Data, "tls.crt");
        EXPECT_NE(server.raw, CertAt(base_, "tls.crt").raw);
        EXPECT_EQ(server.raw_issuer, root.raw_subject);
        EXPECT_FALSE(pki::CheckSignature(server, *root.public_key));
        EXPECT_TRUE(KeyAt(certs.Data, "tls.key").SamePublicKey(*server.public_key));
        EXPECT_EQ(server.not_before, c.now.TruncateToSecond());
        break;
      }
      case Renewed::kBoth: {
        EXPECT_EQ(certs.Data.at("ca.crt.old"), in_value("ca.crt"));
        EXPECT_NE(certs.Data.at("ca.crt"), in_value("ca.crt"));
        EXPECT_NE(certs.Data.at("ca.key"), in_value("ca.key"));
        EXPECT_NE(certs.Data.at("tls.key"), in_value("tls.key"));
        const pki::Certificate root = CertAt(certs.Data, "ca.crt");
        const pki::Certificate server = CertAt(certs.Data, "tls.crt");
        EXPECT_NE(root.raw, CertAt(base_, "ca.crt").raw);
        EXPECT_FALSE(pki::CheckSignature(server, *root.public_key));
        // The root fields hold the new key and the description it was encoded from.
        ASSERT_TRUE(certs.RootCert && certs.RootPrivateKey);
        EXPECT_FALSE(certs.RootCert->IsParsed());
        EXPECT_EQ(certs.RootCert->serial, root.serial);
        EXPECT_TRUE(certs.RootPrivateKey->SamePublicKey(*root.public_key));
        EXPECT_EQ(KeyAt(certs.Data, "ca.key").scalar(), certs.RootPrivateKey->scalar());
        EXPECT_EQ(root.not_before, c.now.TruncateToSecond());
        EXPECT_EQ(
            certs.Data.size(), in.size() + 5 - [&] {
              size_t n = 0;
              for (const char* k : {"ca.crt", "ca.key", "tls.crt", "tls.key", "ca.crt.old"})
                n += in.contains(k);
              return n;
            }());
        break;
      }
    }
  }
}

TEST_F(DecisionTest, CommentBeforeAndSecondBlockAfterTheRoot) {
  CertData src = base_;
  src["ca.crt"] = "issued by hand\n" + *base_.at("ca.crt") + *src.at("tls.key");
  src["ca.key"] = "# key\n" + *base_.at("ca.key") + "trailing words";
  Certs certs = NewCerts("svc.test", kT0.Add(kHour));
  certs.SrcData = src;
  ASSERT_FALSE(certs.ValidateCerts());
  EXPECT_TRUE(sink_->entries().empty());
  EXPECT_EQ(certs.Data, src);
}

// With the random source down no generation replaces the root fields, so they show what the
// root check left in them.
TEST_F(DecisionTest, RootFieldsAfterAnUnparsableCertificateOrKey) {
  struct FailingRandom : pki::RandomSource {
    errors::Error Read(std::span<uint8_t>) override { return errors::New("no entropy"); }
  } failing;

  Certs certs = NewCerts("svc.test", kT0.Add(kHour));
  certs.RootCert = CertAt(base_, "tls.crt");  // stale values from an earlier call
  certs.RootPrivateKey = KeyAt(base_, "tls.key");

  CertData src = base_;
  src["ca.crt"] = *base_.at("ca.key");
  certs.SrcData = src;
  {
    pki::ScopedRandomSource scoped(failing);
    EXPECT_TRUE(certs.ValidateCerts());
  }
  EXPECT_FALSE(certs.RootCert.has_value());
  ASSERT_TRUE(certs.RootPrivateKey);  // untouched: the key was never read
  EXPECT_EQ(certs.RootPrivateKey->scalar(), KeyAt(base_, "tls.key").scalar());

  src = base_;
  src["ca.key"] = std::string(kPkcs8Key);
  certs.SrcData = src;
  {
    pki::ScopedRandomSource scoped(failing);
    EXPECT_TRUE(certs.ValidateCerts());
  }
  ASSERT_TRUE(certs.RootCert);
  EXPECT_EQ(certs.RootCert->raw, CertAt(base_, "ca.crt").raw);
  EXPECT_FALSE(certs.RootPrivateKey.has_value());
}

TEST_F(DecisionTest, KeyOfAnotherPairFailsWhenTheServerMustBeMade) {
  const CertData other = MakeSet("svc.test", kT0, 100 * kHour, 60 * kHour);
  CertData src = base_;
  src["ca.key"] = other.at("ca.key");
  src.erase("tls.crt");
  Certs certs = NewCerts("svc.test", kT0.Add(kHour));
  certs.SrcData = src;
  errors::Error done = certs.ValidateCerts();
  ASSERT_TRUE(done);
  EXPECT_TRUE(done.Message().starts_with("failed to generate server certificate: x509: "))
      << done.Message();
  EXPECT_EQ(sink_->Messages(), (std::vector<std::string>{"No server certificates found, creating",
                                                         "generating server certificate"}));
  EXPECT_FALSE(certs.Data.contains("tls.crt"));
  EXPECT_NE(certs.Data.at("tls.key"), base_.at("tls.key"));  // written before the failure
  EXPECT_EQ(certs.Data.at("ca.key"), other.at("ca.key"));
}

TEST_F(DecisionTest, UnsetNowIsTheCurrentTimeInUtcAndDataIsRebuilt) {
  Certs certs = NewCerts("svc.test", Time());
  certs.Data["stale"] = "from before";
  const Time before = Time::Now().TruncateToSecond();
  ASSERT_FALSE(certs.ValidateCerts());
  const Time after = Time::Now();
  const pki::Certificate root = CertAt(certs.Data, "ca.crt");
  EXPECT_GE(root.not_before, before);
  EXPECT_LE(root.not_before, after);
  EXPECT_FALSE(certs.Data.contains("stale"));
  EXPECT_EQ(certs.Data.size(), 5u);
  // The key constants look entries up as they are.
  EXPECT_TRUE(certs.Data.find(kRootCertKey) != certs.Data.end());
  for (std::string_view key : {kRootKeyKey, kServerCertKey, kServerKeyKey, kOldRootCertKey}) {
    EXPECT_TRUE(certs.Data.contains(key)) << key;
  }
  EXPECT_EQ(certs.Data.at("ca.crt.old"), std::nullopt);
  EXPECT_TRUE(certs.Now.IsZero());  // the call fixes its time without storing it

  // A second call starts again from SrcData (none): the material made before is not seen.
  const auto first_root = certs.Data.at("ca.crt");
  sink_->Clear();
  ASSERT_FALSE(certs.ValidateCerts());
  EXPECT_EQ(sink_->Messages().front(), "No root certificates found, creating");
  EXPECT_NE(certs.Data.at("ca.crt"), first_root);
  EXPECT_EQ(certs.Data.at("ca.crt.old"), std::nullopt);
}

}  // namespace
}  // namespace webhookcerts
