// cert: makes a private ECDSA P-256 root CA and a server certificate for the webhook's
// in-cluster DNS name, and writes tls.crt, tls.key, ca.crt and ca.key here.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <string_view>
#include <vector>

#include "pkg/controllers/webhookcerts/certs.h"
#include "platform/cli/cli.h"
#include "platform/files/files.h"
#include "platform/log/core.h"
#include "platform/pki/openssl.h"
#include "platform/time/time.h"

namespace {

// Standard output carries the log lines (written by the logger with write(2)) and the failure
// texts; writing both unbuffered keeps them in order. A closed or broken output loses the
// text and nothing else.
void PrintFailure(const errors::Error& error) { (void)files::WriteAll(1, error.Message() + "\n"); }

// A closed standard descriptor would be reused by the next open: log lines would then land in
// an output file. Holding a harmless one in its place keeps them apart.
void FillClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    int held = open("/dev/null", O_RDWR | O_NOCTTY);
    if (held < 0) held = open("/", O_PATH | O_DIRECTORY);  // writes to it fail, which is fine
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

constexpr int kFailed = 1;

}  // namespace

int main(int argc, char** argv) {
  // Before anything touches OpenSSL: nothing else in this process uses it.
  pki::InitOpenSslAsSoleUser();
  // A reader that went away, or a file-size limit, must not kill the run silently: the
  // write fails instead (EPIPE, EFBIG), and a failed file write is reported.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  FillClosedStandardDescriptors();
  // Start-up of what the command uses: the certificate logic computes its serial-number
  // bound, and the command declares its options. The resource API and the shared JSON logger
  // are not part of a run (nothing here registers a type or logs through that logger), so
  // they are neither linked nor started.
  webhookcerts::Init();
  cli::FlagSet flags(argc > 0 && argv[0] != nullptr ? argv[0] : "cert");
  const std::string* domain = flags.String("domain", CERT_DEFAULT_DOMAIN, "set cert domain");
  const int64_t* ca_hours = flags.Int64(
      "caExpireHours", 87600, "root cert expire hours when generate certs", cli::HoursFitDuration);
  const int64_t* tls_hours =
      flags.Int64("tlsExpireHours", 87600,
                  "server and client cert expire hours when generate certs", cli::HoursFitDuration);

  logging::Logger log = logging::NewDevelopmentConsoleLogger();

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  cli::ParseResult parsed = flags.Parse(args);
  if (!parsed.Ok()) {
    (void)files::WriteAll(2, flags.StderrText(parsed));
    (void)files::WriteAll(1, cli::FlagSet::StdoutText(parsed));
    return 2;
  }

  webhookcerts::Certs certs;
  certs.Log = log;
  certs.Domain = *domain;
  certs.RootCertExpiry = chronos::Hours(*ca_hours);
  certs.ServerCertExpiry = chronos::Hours(*tls_hours);
  if (errors::Error err = certs.ValidateCerts()) {
    PrintFailure(err);
    return kFailed;
  }

  auto content = [&](const char* name) -> std::string_view {
    auto entry = certs.Data.find(name);
    if (entry == certs.Data.end() || !entry->second) return {};
    return *entry->second;
  };
  const files::FileContent set[] = {
      {"tls.crt", content("tls.crt"), 0666},
      {"tls.key", content("tls.key"), 0600},
      {"ca.crt", content("ca.crt"), 0666},
      {"ca.key", content("ca.key"), 0600},
  };
  if (errors::Error error = files::ReplaceFileSet(".", set)) {
    PrintFailure(error);
    return kFailed;
  }
  return 0;
}
