// Material made here must verify with an independent TLS stack that, like the webhook's real
// client, builds the chain by signature. GnuTLS's certtool is that peer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pkg/controllers/webhookcerts/certs.h"
#include "pkg/controllers/webhookcerts/certs_test_util.h"

namespace webhookcerts {
namespace {

namespace fs = std::filesystem;
using chronos::kHour;
using chronos::Time;

struct ShellRun {
  int status = -1;
  std::string output;
};

ShellRun Shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) run.output.append(buf, n);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

class GnutlsPeerTest : public testutil::CertsFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(Shell("command -v certtool").status, 0)
        << "certtool is missing: install the Debian package gnutls-bin";
    char tmpl[] = "/tmp/webhookcerts-gnutls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Writes the four files and runs the verification for `hostname`.
  ShellRun Verify(const CertData& data, const std::string& hostname) {
    for (const char* name : {"ca.crt", "tls.crt", "ca.key", "tls.key"}) {
      std::ofstream(dir_ / name, std::ios::binary) << *data.at(name);
    }
    return Shell("cd '" + dir_.string() +
                 "' && certtool --verify --load-ca-certificate ca.crt --infile tls.crt"
                 " --verify-hostname '" +
                 hostname + "'");
  }

  fs::path dir_;
};

bool Verified(const ShellRun& run) {
  return run.status == 0 &&
         run.output.find("Chain verification output: Verified.") != std::string::npos;
}

TEST_F(GnutlsPeerTest, PairMadeInOneCallVerifies) {
  const std::string domain = "lumiagent-webhook.lumiagent.svc";
  Certs certs = NewCerts(domain, Time());
  ASSERT_FALSE(certs.ValidateCerts());
  const ShellRun run = Verify(certs.Data, domain);
  EXPECT_TRUE(Verified(run)) << run.output;

  // The peer really checks: another host name is refused.
  const ShellRun wrong = Verify(certs.Data, "other.svc");
  EXPECT_FALSE(Verified(wrong)) << wrong.output;
}

TEST_F(GnutlsPeerTest, ServerRenewedUnderAKeptRootOfAnotherDomainVerifies) {
  const CertData old_set = MakeSet("old.svc", Time::Now().Add(-kHour), 1000 * kHour, kHour);
  CertData src = old_set;
  src.erase("tls.crt");
  Certs certs = NewCerts("new.svc", Time());
  certs.SrcData = src;
  ASSERT_FALSE(certs.ValidateCerts());
  const ShellRun run = Verify(certs.Data, "new.svc");
  EXPECT_TRUE(Verified(run)) << run.output;

  // Against a root of another pair the chain does not verify.
  CertData foreign = certs.Data;
  foreign["ca.crt"] = MakeSet("new.svc", Time(), kHour, kHour).at("ca.crt");
  const ShellRun refused = Verify(foreign, "new.svc");
  EXPECT_FALSE(Verified(refused)) << refused.output;
}

}  // namespace
}  // namespace webhookcerts
