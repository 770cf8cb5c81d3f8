// cert: makes a private ECDSA P-256 root CA and a server certificate for the webhook's
// in-cluster DNS name, and writes tls.crt, tls.key, ca.crt and ca.key here.
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1alpha1/vadidoda/groupversion_info.h"
#include "pkg/controllers/webhookcerts/certs.h"
#include "platform/cli/cli.h"
#include "platform/files/files.h"
#include "platform/log/core.h"
#include "platform/time/time.h"

namespace {

// Standard output carries the log lines (written by the logger with write(2)) and the failure
// texts; writing both unbuffered keeps them in order.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void PrintFailure(const errors::Error& error) { WriteAll(1, error.Message() + "\n"); }

struct OutputFile {
  const char* name;
  mode_t mode;
};

constexpr OutputFile kOutputFiles[] = {
    {"tls.crt", 0666},
    {"tls.key", 0600},
    {"ca.crt", 0666},
    {"ca.key", 0600},
};

}  // namespace

int main(int argc, char** argv) {
  // Start-up, in dependency order: the resource API takes its child of the shared logger and
  // prepares its registration; the certificate logic computes its serial-number bound; the
  // command declares its options.
  vadidoda::Init();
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
    WriteAll(2, flags.StderrText(parsed));
    WriteAll(1, cli::FlagSet::StdoutText(parsed));
    return 2;
  }

  webhookcerts::Certs certs;
  certs.Log = log;
  certs.Domain = *domain;
  certs.RootCertExpiry = chronos::Hours(*ca_hours);
  certs.ServerCertExpiry = chronos::Hours(*tls_hours);
  if (auto validated = certs.ValidateCerts(); !validated) {
    PrintFailure(validated.error());
    return 0;
  }

  for (const OutputFile& file : kOutputFiles) {
    auto entry = certs.Data.find(file.name);
    std::string_view content;
    if (entry != certs.Data.end() && entry->second) content = *entry->second;
    if (errors::Error error = files::WriteFile(file.name, content, file.mode)) {
      PrintFailure(error);
      return 0;
    }
  }
  return 0;
}
