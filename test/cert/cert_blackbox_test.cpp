// Runs the real cert binary as a user would: in a fresh directory, with a known umask, and
// checks what it prints, the exit status and the files it leaves, also against GnuTLS and
// OpenSSL as TLS peers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kFiles[] = {"tls.crt", "tls.key", "ca.crt", "ca.key"};
constexpr uid_t kNobody = 65534;

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

struct RunOptions {
  mode_t umask_value = 022;
  bool unprivileged = false;  // run as nobody when the tests run as root
};

// Runs `program` with argv[0] = `argv0` in `dir` and collects both streams and the status.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& dir, RunOptions options = {},
                     const std::string& argv0 = "cert") {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    umask(options.umask_value);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (options.unprivileged && geteuid() == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // The outputs are small; read stderr on a thread so neither pipe can fill up.
  std::thread err_reader([&] { result.err = ReadAll(err_pipe[0]); });
  result.out = ReadAll(out_pipe[0]);
  err_reader.join();
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult RunCert(const std::vector<std::string>& args, const fs::path& dir,
                  RunOptions options = {}) {
  return RunProgram(CERT_BINARY, args, dir, options);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteFileText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/cert_blackbox_XXXXXX";
    char* made = mkdtemp(pattern);
    path_ = made ? made : "";
    chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Gives the directory to the unprivileged user, so permission cases work under root too.
  void GiveToNobody() const {
    if (geteuid() == 0 && chown(path_.c_str(), kNobody, kNobody) != 0) ADD_FAILURE();
  }

 private:
  fs::path path_;
};

const std::string kUsage =
    "Usage of cert:\n"
    "      --caExpireHours int    root cert expire hours when generate certs (default 87600)\n"
    "      --domain string        set cert domain (default \"" CERT_DEFAULT_DOMAIN
    "\")\n"
    "      --tlsExpireHours int   server and client cert expire hours when generate certs "
    "(default 87600)\n";

const char* const kMessages[] = {
    "No root certificates found, creating", "generating root certificate",
    "root certificate generated",           "generating server certificate",
    "server certificate generated",
};

void ExpectFiveLogLines(const std::string& out) {
  static const std::regex line(R"(^[1-9](\.[0-9]+)?e\+[0-9]{2,}\tINFO\t(.*)$)");
  std::istringstream lines(out);
  std::string text;
  size_t index = 0;
  while (std::getline(lines, text)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << "not a console line: " << text;
    ASSERT_LT(index, std::size(kMessages)) << out;
    EXPECT_EQ(match[2].str(), kMessages[index]);
    ++index;
  }
  EXPECT_EQ(index, std::size(kMessages)) << out;
  EXPECT_TRUE(!out.empty() && out.back() == '\n');
}

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr ParseCertificate(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return X509Ptr(cert);
}

// The DER inside a PEM block, label checked.
std::string PemBody(const std::string& pem, const char* expected_label) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  std::string der;
  if (PEM_read_bio(bio, &name, &header, &data, &len) == 1) {
    EXPECT_STREQ(name, expected_label);
    der.assign(reinterpret_cast<char*>(data), static_cast<size_t>(len));
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  return der;
}

std::string CommonName(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return "<none>";
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<size_t>(ASN1_STRING_length(value)));
}

std::vector<std::string> DnsNames(X509* cert) {
  std::vector<std::string> names;
  auto* sans =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; sans && i < sk_GENERAL_NAME_num(sans); ++i) {
    GENERAL_NAME* name = sk_GENERAL_NAME_value(sans, i);
    if (name->type == GEN_DNS) {
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                         static_cast<size_t>(ASN1_STRING_length(name->d.dNSName)));
    }
  }
  GENERAL_NAMES_free(sans);
  return names;
}

// notAfter - notBefore in seconds.
int64_t ValiditySeconds(X509* cert) {
  int days = 0, seconds = 0;
  ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
  return int64_t{days} * 86400 + seconds;
}

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    files[entry.path().filename()] = entry.is_regular_file() ? ReadFile(entry.path()) : "<dir>";
  }
  return files;
}

// --- success ---------------------------------------------------------------------------

TEST(CertRunTest, DefaultRunWritesFourFilesAndFiveLines) {
  TempDir dir;
  RunResult run = RunCert({}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ExpectFiveLogLines(run.out);
  EXPECT_EQ(ModeOf(dir.path() / "tls.crt"), 0644u);
  EXPECT_EQ(ModeOf(dir.path() / "ca.crt"), 0644u);
  EXPECT_EQ(ModeOf(dir.path() / "tls.key"), 0600u);
  EXPECT_EQ(ModeOf(dir.path() / "ca.key"), 0600u);
  EXPECT_EQ(Snapshot(dir.path()).size(), 4u);  // no "ca.crt.old"
  for (const char* key : {"tls.key", "ca.key"}) {
    std::string pem = ReadFile(dir.path() / key);
    EXPECT_EQ(pem.size(), 221u) << key;
    std::string der = PemBody(pem, "PRIVATE KEY");
    EXPECT_EQ(der.size(), 121u);
    EXPECT_THAT(der, StartsWith(std::string("\x30\x77\x02\x01\x01\x04\x20", 7))) << key;
  }
  X509Ptr server = ParseCertificate(ReadFile(dir.path() / "tls.crt"));
  X509Ptr root = ParseCertificate(ReadFile(dir.path() / "ca.crt"));
  ASSERT_TRUE(server && root);
  EXPECT_EQ(CommonName(server.get()), CERT_DEFAULT_DOMAIN);
  EXPECT_EQ(CommonName(root.get()), CERT_DEFAULT_DOMAIN);
  EXPECT_EQ(DnsNames(server.get()), std::vector<std::string>{CERT_DEFAULT_DOMAIN});
  EXPECT_EQ(ValiditySeconds(root.get()), 87600LL * 3600);
  EXPECT_EQ(ValiditySeconds(server.get()), 87600LL * 3600);
  EXPECT_EQ(X509_check_issued(root.get(), server.get()), X509_V_OK);
}

TEST(CertRunTest, OptionValuesReachTheCertificates) {
  struct Case {
    std::vector<std::string> args;
    std::string domain;
    int64_t root_seconds;
    int64_t server_seconds;
  } cases[] = {
      {{"--domain=my-webhook.my-ns.svc", "--tlsExpireHours=720"},
       "my-webhook.my-ns.svc",
       87600LL * 3600,
       720LL * 3600},
      {{"--caExpireHours", "0", "--tlsExpireHours", "0"},
       CERT_DEFAULT_DOMAIN,
       365LL * 86400,
       7LL * 86400},
      {{"--caExpireHours=-1", "--tlsExpireHours=-1"}, CERT_DEFAULT_DOMAIN, -3600, -3600},
      {{"--caExpireHours=0x10", "--tlsExpireHours=010"}, CERT_DEFAULT_DOMAIN, 16 * 3600, 8 * 3600},
      {{"--caExpireHours=1_000", "--tlsExpireHours=0X_1"}, CERT_DEFAULT_DOMAIN, 1000 * 3600, 3600},
      {{"pos", "--domain", "a.b.svc", "-", "--domain=c.d.svc", "tail"},
       "c.d.svc",
       87600LL * 3600,
       87600LL * 3600},
      {{"--domain=x.svc", "--", "--domain=ignored", "--bogus"},
       "x.svc",
       87600LL * 3600,
       87600LL * 3600},
      {{"-test.v", "--domain=*.wild_card.svc"}, "*.wild_card.svc", 87600LL * 3600, 87600LL * 3600},
      // The value form with a separate argument takes the next one whatever it looks like.
      {{"--domain", "--caExpireHours=5"}, "--caExpireHours=5", 87600LL * 3600, 87600LL * 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    RunResult run = RunCert(c.args, dir.path());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ExpectFiveLogLines(run.out);
    X509Ptr server = ParseCertificate(ReadFile(dir.path() / "tls.crt"));
    X509Ptr root = ParseCertificate(ReadFile(dir.path() / "ca.crt"));
    ASSERT_TRUE(server && root);
    EXPECT_EQ(CommonName(server.get()), c.domain);
    EXPECT_EQ(DnsNames(server.get()), std::vector<std::string>{c.domain});
    EXPECT_EQ(ValiditySeconds(root.get()), c.root_seconds);
    EXPECT_EQ(ValiditySeconds(server.get()), c.server_seconds);
  }
}

TEST(CertRunTest, EmptyDomainGivesNoCommonNameAndAnEmptyDnsName) {
  TempDir dir;
  RunResult run = RunCert({"--domain="}, dir.path());
  ASSERT_EQ(run.status, 0) << run.out;
  X509Ptr server = ParseCertificate(ReadFile(dir.path() / "tls.crt"));
  ASSERT_TRUE(server);
  EXPECT_EQ(CommonName(server.get()), "<none>");
  EXPECT_EQ(DnsNames(server.get()), std::vector<std::string>{""});
}

// --- options -----------------------------------------------------------------------------

TEST(CertOptionsTest, ErrorsAndHelpExitTwoAndTouchNothing) {
  const std::string help_note = "help requested\n";
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: a request for help
  } cases[] = {
      {{"--domain"}, "flag needs an argument: --domain"},
      {{"--caExpireHours"}, "flag needs an argument: --caExpireHours"},
      {{"--caExpireHours=abc"},
       R"(invalid argument "abc" for "--caExpireHours" flag: invalid syntax)"},
      {{"--tlsExpireHours="}, R"(invalid argument "" for "--tlsExpireHours" flag: invalid syntax)"},
      {{"--caExpireHours=9223372036854775808"},
       R"(invalid argument "9223372036854775808" for "--caExpireHours" flag: value out of range)"},
      {{"-domain=x"}, "unknown shorthand flag: 'd' in -domain=x"},
      {{"--nope=1"}, "unknown flag: --nope"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-h"}, ""},
      {{"--help"}, ""},
      {{"-help"}, ""},
      {{"-hx"}, ""},
      {{"pos", "--help", "--domain=x"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    WriteFileText(dir.path() / "ca.crt", "old");
    RunResult run = RunCert(c.args, dir.path());
    EXPECT_EQ(run.status, 2);
    if (c.error.empty()) {
      EXPECT_EQ(run.err, kUsage);
      EXPECT_EQ(run.out, help_note);
    } else {
      EXPECT_EQ(run.err, c.error + "\n" + kUsage);
      EXPECT_EQ(run.out, c.error + "\n");
    }
    EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, std::string>{{"ca.crt", "old"}}));
  }
}

TEST(CertOptionsTest, HourValuesBeyondTheNanosecondRangeAreRefused) {
  // 2562047 hours fit a signed 64-bit nanosecond count; 2562048 hours do not.
  for (const char* value : {"2562048", "-2562048", "9223372036854775807"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    RunResult run = RunCert({std::string("--caExpireHours=") + value}, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.out, StartsWith(std::string("invalid argument \"") + value +
                                    "\" for \"--caExpireHours\" flag: "));
    EXPECT_THAT(run.out, HasSubstr("out of range"));
    EXPECT_TRUE(Snapshot(dir.path()).empty());
  }
  TempDir dir;
  EXPECT_EQ(RunCert({"--caExpireHours=2562047", "--tlsExpireHours=-2562047"}, dir.path()).status,
            0);
}

TEST(CertOptionsTest, UsageNamesTheProgramAsInvoked) {
  TempDir dir;
  RunResult run = RunProgram(CERT_BINARY, {"-h"}, dir.path(), {}, "./bin/my-cert");
  EXPECT_THAT(run.err, StartsWith("Usage of ./bin/my-cert:\n"));
}

// --- failures ------------------------------------------------------------------------------

TEST(CertFailureTest, UncreatableTlsCrtWritesNothing) {
  TempDir dir;
  fs::create_directory(dir.path() / "tls.crt");
  RunResult run = RunCert({}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, testing::EndsWith("open tls.crt: is a directory\n"));
  EXPECT_EQ(Snapshot(dir.path()), (std::map<std::string, std::string>{{"tls.crt", "<dir>"}}));
}

TEST(CertFailureTest, UnwritableDirectoryIsReported) {
  TempDir dir;
  dir.GiveToNobody();
  chmod(dir.path().c_str(), 0555);
  RunResult run = RunCert({}, dir.path(), {.unprivileged = true});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out,
              testing::EndsWith("server certificate generated\nopen tls.crt: permission denied\n"));
  EXPECT_TRUE(Snapshot(dir.path()).empty());
}

TEST(CertFailureTest, ReadOnlyCaCrtStopsBeforeItAndLeavesTheRest) {
  TempDir dir;
  dir.GiveToNobody();
  WriteFileText(dir.path() / "ca.crt", "old root");
  WriteFileText(dir.path() / "ca.key", "old key");
  chmod((dir.path() / "ca.crt").c_str(), 0444);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((dir.path() / "ca.crt").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown((dir.path() / "ca.key").c_str(), kNobody, kNobody), 0);
  }
  RunResult run = RunCert({}, dir.path(), {.unprivileged = true});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, testing::EndsWith("\nopen ca.crt: permission denied\n"));
  EXPECT_EQ(ReadFile(dir.path() / "ca.crt"), "old root");
  EXPECT_EQ(ReadFile(dir.path() / "ca.key"), "old key");
  EXPECT_TRUE(ParseCertificate(ReadFile(dir.path() / "tls.crt")));
  EXPECT_EQ(ReadFile(dir.path() / "tls.key").size(), 221u);
}

TEST(CertFailureTest, WriteErrorIsReportedAndLaterFilesUntouched) {
  TempDir dir;
  fs::create_symlink("/dev/full", dir.path() / "tls.key");
  RunResult run = RunCert({}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, testing::EndsWith("\nwrite tls.key: no space left on device\n"));
  EXPECT_TRUE(ParseCertificate(ReadFile(dir.path() / "tls.crt")));
  EXPECT_FALSE(fs::exists(dir.path() / "ca.crt"));
  EXPECT_FALSE(fs::exists(dir.path() / "ca.key"));
}

TEST(CertFailureTest, ExistingFileKeepsItsPermissionBits) {
  TempDir dir;
  WriteFileText(dir.path() / "ca.crt", "old");
  chmod((dir.path() / "ca.crt").c_str(), 0644);
  // A strict umask shows the file is not made anew.
  RunResult run = RunCert({}, dir.path(), {.umask_value = 077});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ModeOf(dir.path() / "ca.crt"), 0644u);
  EXPECT_EQ(ModeOf(dir.path() / "tls.crt"), 0600u);
  EXPECT_EQ(ModeOf(dir.path() / "tls.key"), 0600u);
  EXPECT_TRUE(ParseCertificate(ReadFile(dir.path() / "ca.crt")));
}

TEST(CertFailureTest, NonAsciiDomainFailsTheServerCertificateAndWritesNothing) {
  TempDir dir;
  RunResult run = RunCert({"--domain=h\xc3\xa9.svc"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("\tINFO\troot certificate generated\n"));
  EXPECT_THAT(run.out, HasSubstr("\tINFO\tgenerating server certificate\nfailed to generate server "
                                 "certificate: "));
  EXPECT_THAT(run.out, Not(HasSubstr("server certificate generated")));
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(Snapshot(dir.path()).empty());
}

// --- real peers ------------------------------------------------------------------------------

std::string Shell(const std::string& command, int* status) {
  std::string text;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  *status = WEXITSTATUS(pclose(pipe));
  return text;
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool WaitForPort(int port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class CertPeerTest : public ::testing::Test {
 protected:
  static constexpr const char* kDomain = "my-webhook.my-ns.svc";
  void SetUp() override {
    RunResult run = RunCert({std::string("--domain=") + kDomain}, dir_.path());
    ASSERT_EQ(run.status, 0) << run.out;
  }
  std::string InDir(const std::string& command) const {
    return "cd '" + dir_.path().string() + "' && " + command;
  }
  TempDir dir_;
};

TEST_F(CertPeerTest, GnuTlsVerifiesTheChain) {
  int status = -1;
  std::string out = Shell(InDir(std::string("certtool --verify --load-ca-certificate ca.crt "
                                            "--infile tls.crt --verify-hostname ") +
                                kDomain),
                          &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("Chain verification output: Verified."));

  out = Shell(InDir("certtool --verify --load-ca-certificate ca.crt --infile tls.crt "
                    "--verify-hostname other.svc"),
              &status);
  EXPECT_NE(status, 0) << out;
}

TEST_F(CertPeerTest, TlsHandshakeWithOpenSslServerAndGnuTlsClient) {
  int port = FreeLoopbackPort();
  pid_t server = fork();
  if (server == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(dir_.path().c_str()) != 0) _exit(127);
    std::string accept = "127.0.0.1:" + std::to_string(port);
    execlp("openssl", "openssl", "s_server", "-quiet", "-cert", "tls.crt", "-key", "tls.key",
           "-accept", accept.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(WaitForPort(port));
  auto client = [&](const std::string& name, int* status) {
    return Shell(InDir("gnutls-cli --x509cafile ca.crt --verify-hostname " + name + " -p " +
                       std::to_string(port) + " 127.0.0.1 </dev/null"),
                 status);
  };
  int status = -1;
  std::string out = client(kDomain, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("Handshake was completed"));
  EXPECT_THAT(out, Not(HasSubstr("NOT trusted")));

  out = client("other.my-ns.svc", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("NOT trusted"));
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

}  // namespace
