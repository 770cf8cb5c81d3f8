// Runs the real cert binary as a user would: in a fresh directory, with a known umask, and
// checks what it prints, the exit status and the files it leaves, also against GnuTLS and
// OpenSSL as TLS peers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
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

// The names that ReadSet reads and OtherEntries leaves out. The failure cases rely on the order
// too: they put a directory at the first and at the last of these names.
constexpr const char* kFiles[] = {"tls.crt", "tls.key", "ca.crt", "ca.key"};
// Serves as both user and group id wherever privileges are dropped or ownership is given away.
constexpr uid_t kNobody = 65534;

// What a finished run left behind. A status of -1 means that the run was not started because a
// pipe could not be made; otherwise it is the value from ExitStatus.
struct RunResult {
  std::string out;
  std::string err;
  int status = -1;
};

// Reads until end of file or an error. On a pipe, end of file comes only once the last write end
// is closed, so the caller must first close its own copy.
std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  return text;
}

// With kClosed the program starts without descriptor 1 at all; with kBrokenPipe it has one, but
// writes to it fail because the read end is already closed.
enum class Stdout { kCaptured, kClosed, kBrokenPipe };

// The defaults describe an ordinary run: captured output, umask 022, no size limit and the
// caller's own user and process group. Cases override single fields with designated initializers.
struct RunOptions {
  mode_t umask_value = 022;
  bool unprivileged = false;  // run as nobody when the tests run as root
  Stdout out = Stdout::kCaptured;
  rlim_t file_size_limit = RLIM_INFINITY;
  bool own_group = false;  // a process group of its own, which a signal to the group reaches
};

// Sets up the child's descriptors, umask, directory and user, then runs the program; never
// returns. `out_fd` and `err_fd` are the write ends to use, or -1.
[[noreturn]] void ExecChild(const std::string& program, const std::vector<std::string>& args,
                            const fs::path& dir, const RunOptions& options,
                            const std::string& argv0, int out_fd, int err_fd) {
  // With descriptor 1 closed, a file that the program opens can be given that number, which is
  // part of what a run with closed output has to cope with.
  if (options.out == Stdout::kClosed) {
    close(1);
  } else if (out_fd >= 0) {
    dup2(out_fd, 1);
  }
  if (err_fd >= 0) dup2(err_fd, 2);
  // The pipe ends now live on as 1 and 2, so the originals and other inherited descriptors below
  // 64 are dropped before the program starts.
  for (int fd = 3; fd < 64; ++fd) close(fd);
  // Whatever the test runner ignores or blocks, the program gets the defaults.
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGXFSZ}) signal(sig, SIG_DFL);
  // A blocked-signal mask survives execv just as ignored signals do, so it has to be emptied here
  // as well, or the stop tests could send signals that do not arrive.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Makes the child the leader of a new group whose id is its own pid, which is what kill(-pid)
  // addresses.
  if (options.own_group) setpgid(0, 0);
  const rlimit file_size{options.file_size_limit, options.file_size_limit};
  // Setup failures leave with 125 for the limit, 126 for the change of user and 127 for the
  // directory or the exec, apart from the 0, 1 and 2 the tests expect of cert. _exit keeps the
  // child from running the test process's exit handlers and flushing its copied buffers.
  if (options.file_size_limit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &file_size) != 0) {
    _exit(125);
  }
  // The pending alarm survives execv. A run ended by it is reported by ExitStatus as 128 + 14 =
  // 142.
  alarm(30);  // a run that hangs ends with SIGALRM instead of stopping the suite
  umask(options.umask_value);
  if (chdir(dir.c_str()) != 0) _exit(127);
  if (options.unprivileged && geteuid() == 0) {
    // The order matters: dropping the supplementary groups and changing the group need root's
    // rights, which setuid gives up for good, so setuid comes last.
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
  }
  // execv wants mutable pointers but does not write through them. The array borrows from `argv0`
  // and `args`, which outlive the call, and must end with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(argv0.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails, since a successful call does not return.
  _exit(127);
}

// Waits for the child, reaps it and folds both ways of ending into one number: the exit code, or
// 128 plus the signal, so a run ended by SIGKILL gives 128 + 9 = 137. A wait interrupted by a
// signal is taken up again. Call it once per pid.
int ExitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs `program` with argv[0] = `argv0` in `dir` and collects both streams and the status.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const fs::path& dir, RunOptions options = {},
                     const std::string& argv0 = "cert") {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  // A reader that has gone before the first write: every write to the pipe fails.
  if (options.out == Stdout::kBrokenPipe) close(out_pipe[0]);
  // The fork comes before the reader thread is started. ExecChild allocates memory, and in the
  // child of a process with several threads that could wait for a lock whose holder was not
  // copied.
  pid_t pid = fork();
  if (pid == 0) ExecChild(program, args, dir, options, argv0, out_pipe[1], err_pipe[1]);
  // Without these closes the parent would hold write ends of its own and ReadAll would wait
  // forever for end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // The outputs are small; read stderr on a thread so neither pipe can fill up.
  std::thread err_reader([&] { result.err = ReadAll(err_pipe[0]); });
  // For a broken pipe the read end was closed before the fork, so there is nothing to read or
  // close and `out` stays empty.
  if (options.out != Stdout::kBrokenPipe) {
    result.out = ReadAll(out_pipe[0]);
    close(out_pipe[0]);
  }
  // The thread writes `result.err` and reads from the pipe, so it must be finished before the
  // descriptor is closed and the result returned.
  err_reader.join();
  close(err_pipe[0]);
  // Waited for only after both streams have been drained; waiting first could block forever on a
  // child stuck at a full pipe.
  result.status = ExitStatus(pid);
  return result;
}

// The binary as nobody can run it: a clone may sit below a directory that nobody cannot
// enter, so unprivileged runs use a copy in a world-readable directory of their own.
const std::string& CertBinary(bool unprivileged) {
  static const std::string built = CERT_BINARY;
  // Outside root an unprivileged run is simply a run as the current user, so the built binary will
  // do.
  if (!unprivileged || geteuid() != 0) return built;
  // Built by the first unprivileged call under root and shared by later ones until the test
  // process exits. If the directory cannot be made, `binary` stays empty and runs end with status
  // 127.
  struct Copy {
    fs::path dir;
    std::string binary;
    Copy() {
      char pattern[] = "/tmp/cert_blackbox_bin_XXXXXX";
      if (mkdtemp(pattern) == nullptr) return;
      dir = pattern;
      // mkdtemp creates the directory with mode 0700, which would keep nobody out.
      chmod(pattern, 0755);
      binary = (dir / "cert").string();
      fs::copy_file(CERT_BINARY, binary);
      chmod(binary.c_str(), 0755);
    }
    // Runs only in the test process: forked children leave through execv or _exit and so do not
    // delete the copy their siblings use. The error_code overload keeps a failed removal from
    // throwing out of a destructor.
    ~Copy() {
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  };
  static const Copy copy;
  return copy.binary;
}

RunResult RunCert(const std::vector<std::string>& args, const fs::path& dir,
                  RunOptions options = {}) {
  return RunProgram(CertBinary(options.unprivileged), args, dir, options);
}

// Starts cert in `dir` with its output thrown away; the caller waits for it.
pid_t StartCert(const fs::path& dir, const RunOptions& options = {}) {
  // Resolved before the fork, so that the static copy is made once in the parent and not anew in a
  // child.
  const std::string& binary = CertBinary(options.unprivileged);
  // Close-on-exec affects this descriptor only; the copies that dup2 makes on 1 and 2 stay open in
  // the program.
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = fork();
  if (pid == 0) ExecChild(binary, {}, dir, options, "cert", null_fd, null_fd);
  // The child makes the same call for itself, because either process may run first. If it has
  // already reached execv, this one fails, but then the group exists.
  if (options.own_group) setpgid(pid, pid);  // in place before the caller signals the group
  close(null_fd);
  return pid;
}

// A file that cannot be opened reads as an empty string, which IsWholeSet then reports as cut.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Replaces earlier contents. The temporary stream is destroyed at the end of the statement, so the
// text is flushed and the file closed on return.
void WriteFileText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Permission bits with set-id and sticky bits, or 0 when there is nothing to stat. Symlinks are
// followed, so for a link this is the mode of its target.
mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A fresh directory that is deleted with its contents when the object goes out of scope. Whatever
// a test mounts in it or forbids on it must be undone before then.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/cert_blackbox_XXXXXX";
    char* made = mkdtemp(pattern);
    path_ = made ? made : "";
    // mkdtemp gives mode 0700; opening it up lets unprivileged runs enter the directory.
    chmod(path_.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  // Gives the directory to the unprivileged user, so permission cases work under root too.
  void GiveToNobody() const {
    // Without root nothing needs to change hands, because the unprivileged runs then use the same
    // user that made the directory.
    if (geteuid() == 0 && chown(path_.c_str(), kNobody, kNobody) != 0) ADD_FAILURE();
  }

 private:
  fs::path path_;
};

// Compared as a whole with what the program prints, so spacing and line breaks count. It starts
// with "cert" because RunProgram passes that as argv[0] by default; the domain is spliced in from
// the build's definition.
const std::string kUsage =
    "Usage of cert:\n"
    "      --caExpireHours int    root cert expire hours when generate certs (default 87600)\n"
    "      --domain string        set cert domain (default \"" CERT_DEFAULT_DOMAIN
    "\")\n"
    "      --tlsExpireHours int   server and client cert expire hours when generate certs "
    "(default 87600)\n";

// The messages of a successful run in the order they are printed; ExpectFiveLogLines matches the
// time and level in front of them separately.
const char* const kMessages[] = {
    "No root certificates found, creating", "generating root certificate",
    "root certificate generated",           "generating server certificate",
    "server certificate generated",
};

void ExpectFiveLogLines(const std::string& out) {
  // The time is a number in scientific notation with one digit before the point and at least two
  // in the exponent. "1.7e+09", a tab, "INFO", a tab and "generating root certificate" matches,
  // with the message in group 2; group 1 is the optional fraction.
  static const std::regex line(R"(^[1-9](\.[0-9]+)?e\+[0-9]{2,}\tINFO\t(.*)$)");
  std::istringstream lines(out);
  std::string text;
  size_t index = 0;
  while (std::getline(lines, text)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << "not a console line: " << text;
    // Keeps a surplus line from indexing past the end of kMessages. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    ASSERT_LT(index, std::size(kMessages)) << out;
    EXPECT_EQ(match[2].str(), kMessages[index]);
    ++index;
  }
  // The loop checks only lines that are there, so this catches a log that stops early.
  EXPECT_EQ(index, std::size(kMessages)) << out;
  // getline returns a last line with or without its newline, so the final newline needs a check of
  // its own.
  EXPECT_TRUE(!out.empty() && out.back() == '\n');
}

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Returns the first certificate in the text, or null if none parses. The BIO only refers to the
// bytes of `pem`, while the certificate has its own copy and may outlive them.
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
  // When no block can be read, the three pointers stay null, which OPENSSL_free accepts, and the
  // result is empty. A wrong label is recorded as a test failure, but the bytes are still
  // returned.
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
  // The decoded list belongs to this function and is null if the certificate has no such
  // extension, in which case the loop is skipped and the result is empty. Entries of other types
  // are passed over, but a DNS name of length zero is kept.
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
  // ASN1_TIME_diff gives days and the remaining seconds with the same sign, so an end one hour
  // before the start gives 0 * 86400 - 3600 = -3600. The product is formed in 64 bits because
  // 24856 days already exceed a 32-bit count of seconds.
  return int64_t{days} * 86400 + seconds;
}

// Takes in whatever lies in the directory, unlike ReadSet, so an unexpected extra file makes a
// comparison fail. Anything other than a regular file is entered as "<dir>".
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
    // The size follows from the DER: 121 bytes make 164 base64 characters, on three lines with
    // their newlines 167, plus 28 for the BEGIN line and 26 for the END line, 221 in total.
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
  // 87600 hours are 3650 days, or 315360000 seconds.
  EXPECT_EQ(ValiditySeconds(root.get()), 87600LL * 3600);
  EXPECT_EQ(ValiditySeconds(server.get()), 87600LL * 3600);
  // Takes the issuer first. It compares names and extensions but does not check the signature;
  // IsWholeSet does that.
  EXPECT_EQ(X509_check_issued(root.get(), server.get()), X509_V_OK);
}

// Besides plain values the table covers number forms and argument order. "0x10" is 16 hours, "010"
// is octal for 8 and "1_000" is 1000; zero selects 365 days for the root and 7 days for the
// server; -1 puts the end an hour before the start. The last --domain wins, stray words are
// skipped and nothing after "--" is read as an option.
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
    // A directory for each case, so that certificates left by the previous one cannot satisfy the
    // checks.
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

// An empty value after "=" is accepted and not replaced by the default. The subject then has no
// common name entry at all, whereas the alternative names still hold one DNS name of length zero.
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
  // For an error the message goes to both streams, with the usage after it on stderr. A request
  // for help puts the usage alone on stderr and a short note on stdout.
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
    // A file already in place shows that a refused command line neither overwrites nor removes
    // output; the snapshot at the end also rules out new files.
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

// The limit is 9223372036854775807 ns divided by 3600000000000 ns per hour, about 2562047.8. The
// last value in the list still parses as a 64-bit integer, so it is refused by this limit and not
// by the parser.
TEST(CertOptionsTest, HourValuesBeyondTheNanosecondRangeAreRefused) {
  // 2562047 hours fit a signed 64-bit nanosecond count; 2562048 hours do not.
  for (const char* value : {"2562048", "-2562048", "9223372036854775807"}) {
    SCOPED_TRACE(value);
    TempDir dir;
    RunResult run = RunCert({std::string("--caExpireHours=") + value}, dir.path());
    EXPECT_EQ(run.status, 2);
    // The start of the message and "out of range" are checked separately, leaving the words
    // between them open.
    EXPECT_THAT(run.out, StartsWith(std::string("invalid argument \"") + value +
                                    "\" for \"--caExpireHours\" flag: "));
    EXPECT_THAT(run.out, HasSubstr("out of range"));
    EXPECT_TRUE(Snapshot(dir.path()).empty());
  }
  TempDir dir;
  // The largest accepted count, tried with both signs in one run.
  EXPECT_EQ(RunCert({"--caExpireHours=2562047", "--tlsExpireHours=-2562047"}, dir.path()).status,
            0);
}

TEST(CertOptionsTest, UsageNamesTheProgramAsInvoked) {
  TempDir dir;
  // argv[0] differs from the path that is executed, so the usage line can only have taken its name
  // from argv[0].
  RunResult run = RunProgram(CERT_BINARY, {"-h"}, dir.path(), {}, "./bin/my-cert");
  EXPECT_THAT(run.err, StartsWith("Usage of ./bin/my-cert:\n"));
}

// Runs the command through the shell with its stderr merged into the returned text. `*status` is
// left alone if the shell cannot be started, which is why callers begin with -1.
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

// --- the file set ------------------------------------------------------------------------

// The content at each output name, "<not a file>" for anything but a regular file.
using FileSet = std::map<std::string, std::string>;

// The result has an entry for each name in kFiles, so at() is valid and two sets can be compared
// directly. lstat looks at the entry itself, so a symlink counts as not a file even when its
// target is one.
FileSet ReadSet(const fs::path& dir) {
  FileSet set;
  for (const char* name : kFiles) {
    struct stat st {};
    bool regular = lstat((dir / name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    set[name] = regular ? ReadFile(dir / name) : "<not a file>";
  }
  return set;
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::unique_ptr<EVP_PKEY, PkeyDeleter> ParseKey(const std::string& pem) {
  std::string der = PemBody(pem, "PRIVATE KEY");
  // d2i_AutoPrivateKey moves the pointer it is given, so it gets a variable of its own. Empty or
  // malformed DER gives a null key.
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return std::unique_ptr<EVP_PKEY, PkeyDeleter>(
      d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

// Four whole PEM files that belong together: each key is its certificate's, and the root
// signed the server certificate.
::testing::AssertionResult IsWholeSet(const FileSet& set) {
  // A PEM file ends with the dashes of its END line and a newline. The text that stands for a
  // missing or irregular file fails this test too, so it is reported as cut.
  for (const auto& [name, pem] : set) {
    if (!pem.ends_with("-----\n")) return ::testing::AssertionFailure() << name << " is cut";
  }
  X509Ptr server = ParseCertificate(set.at("tls.crt"));
  X509Ptr root = ParseCertificate(set.at("ca.crt"));
  auto server_key = ParseKey(set.at("tls.key"));
  auto root_key = ParseKey(set.at("ca.key"));
  if (!server || !root || !server_key || !root_key) {
    return ::testing::AssertionFailure() << "a file does not parse";
  }
  // Catches files from two runs: each may parse well, yet a key from one run does not fit a
  // certificate from another.
  if (X509_check_private_key(server.get(), server_key.get()) != 1 ||
      X509_check_private_key(root.get(), root_key.get()) != 1) {
    return ::testing::AssertionFailure() << "a key belongs to another certificate";
  }
  // Checks the signature with the root's public key and nothing else; dates and host names are
  // left to the certtool checks.
  if (X509_verify(server.get(), X509_get0_pubkey(root.get())) != 1) {
    return ::testing::AssertionFailure() << "tls.crt is not signed by ca.crt";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult CerttoolVerifies(const fs::path& dir) {
  // Declared outside the loop so that the failure can show the output of the last attempt.
  std::string out;
  // certtool reads the time with time(), from the kernel's coarse clock, which may lag the
  // clock that set notBefore by a tick: within that tick, at a change of second, a new
  // certificate reads as not yet valid.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Waits only before a repeat, so the common case costs nothing and three attempts add at most
    // 100 ms of sleep.
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int status = -1;
    out = Shell("certtool --verify --load-ca-certificate '" + (dir / "ca.crt").string() +
                    "' --infile '" + (dir / "tls.crt").string() + "'",
                &status);
    if (status == 0 && out.find("Chain verification output: Verified.") != std::string::npos) {
      return ::testing::AssertionSuccess();
    }
    // Only the clock difference is worth another attempt; other failures are reported at once.
    if (out.find("not yet valid") == std::string::npos) break;
  }
  return ::testing::AssertionFailure() << out;
}

// Entries other than the four names: stray temporaries, for one.
std::vector<std::string> OtherEntries(const fs::path& dir) {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename();
    if (std::find(std::begin(kFiles), std::end(kFiles), name) == std::end(kFiles)) {
      others.push_back(name);
    }
  }
  return others;
}

// Uses the same number for user and group and changes a symlink itself, not its target. Without
// root it does nothing, so callers must not count on a different owner.
void Chown(const fs::path& path, uid_t uid) {
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
  }
}

// A directory with a good set in it, as a previous run left it.
struct SetDir {
  // Uses EXPECT because the fatal ASSERT macros return from the function, which a constructor does
  // not allow. A failed first run is recorded, but the test goes on.
  SetDir() {
    EXPECT_EQ(RunCert({}, dir.path()).status, 0);
    old = ReadSet(dir.path());
    EXPECT_TRUE(IsWholeSet(old));
  }
  fs::path At(const char* name) const { return dir.path() / name; }
  // For the unprivileged runs under root.
  void GiveAllToNobody() const {
    // Both are needed: the directory's owner decides about creating and renaming entries, each
    // file's owner about its mode.
    dir.GiveToNobody();
    for (const char* name : kFiles) Chown(At(name), kNobody);
  }
  TempDir dir;
  // The set as the first run left it. Later runs do not update it, so it serves as the reference
  // for "unchanged".
  FileSet old;
};

// Each case starts from a good set, applies one obstacle, runs cert and compares the names with
// their state just before the run. The error has to surface before the first file is replaced, or
// the set would be mixed.
TEST(CertSetTest, FailuresExitOneAndLeaveTheOldSetWhole) {
  struct Case {
    const char* what;
    std::function<void(const SetDir&)> setup;
    std::string error;         // the last line printed
    const char* altered = "";  // the name the setup made a directory
    RunOptions options = {};
    std::vector<std::string> args = {};
    bool needs_root = false;
  } cases[] = {
      {"a directory at the first name",
       [](const SetDir& d) {
         fs::remove(d.At("tls.crt"));
         fs::create_directory(d.At("tls.crt"));
       },
       "open tls.crt: is a directory", "tls.crt"},
      {"a directory at the last name",
       [](const SetDir& d) {
         // With the obstacle at the last name, a run that replaced files one by one would have
         // renewed the other three before noticing it.
         fs::remove(d.At("ca.key"));
         fs::create_directory(d.At("ca.key"));
       },
       "open ca.key: is a directory", "ca.key"},
      {"a read-only ca.crt",
       [](const SetDir& d) {
         // The directory stays writable here, so a rename over the file would succeed; the case
         // asks that the file's own mode is respected all the same.
         d.GiveAllToNobody();
         chmod(d.At("ca.crt").c_str(), 0444);
       },
       "open ca.crt: permission denied",
       "",
       {.unprivileged = true}},
      {"a directory that cannot be written",
       [](const SetDir& d) {
         // The files are writable, but no temporary can be created beside them.
         d.GiveAllToNobody();
         chmod(d.dir.path().c_str(), 0555);
       },
       "open tls.crt: permission denied",
       "",
       {.unprivileged = true}},
      // Writable, but the rename over it would be refused after tls.* had been replaced.
      {"another user's ca.crt in a sticky directory",
       [](const SetDir& d) {
         // In a sticky directory, a file may be renamed over only by its owner, the directory's
         // owner or root. nobody owns the tls files but not the ca files, whose mode 0666 makes
         // them look writable to a mere check of permissions.
         chmod(d.dir.path().c_str(), 01777);
         Chown(d.At("tls.crt"), kNobody);
         Chown(d.At("tls.key"), kNobody);
         chmod(d.At("ca.crt").c_str(), 0666);
         chmod(d.At("ca.key").c_str(), 0666);
       },
       "open ca.crt: permission denied",
       "",
       {.unprivileged = true},
       {},
       true},
      // The limit's signal would end the run silently, leaving a cut temporary.
      {"a file-size limit of zero",
       [](const SetDir&) {},
       "write tls.crt: file too large",
       "",
       {.file_size_limit = 0}},
      {"a server certificate that cannot be made",
       [](const SetDir&) {},
       "failed to generate server certificate: ",
       "",
       {},
       {"--domain=h\xc3\xa9.svc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without root Chown does nothing, the files would belong to the user running cert, and the
    // obstacle would not exist.
    if (c.needs_root && geteuid() != 0) continue;
    SetDir d;
    c.setup(d);
    FileSet before = ReadSet(d.dir.path());
    // Checks the setup itself: apart from the one name it turned into a directory, the set must
    // still be the good one.
    FileSet expected = d.old;
    if (*c.altered) expected[c.altered] = "<not a file>";
    EXPECT_EQ(before, expected);
    RunResult run = RunCert(c.args, d.dir.path(), c.options);
    // Undone before the checks, which list the directory, and before TempDir has to delete it.
    chmod(d.dir.path().c_str(), 0755);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.err, "");
    // The leading newline demands that the error starts a line of its own after earlier log lines.
    // For the certificate case only the beginning of the message is given.
    EXPECT_THAT(run.out, HasSubstr("\n" + c.error)) << run.out;
    EXPECT_TRUE(run.out.ends_with("\n"));
    EXPECT_EQ(ReadSet(d.dir.path()), before);
    EXPECT_THAT(OtherEntries(d.dir.path()), ::testing::IsEmpty());
  }
}

TEST(CertSetTest, AFullDiskLeavesTheOldSetWhole) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  SetDir d;
  const fs::path mounted = d.dir.path() / "disk";
  fs::create_directory(mounted);
  // Six pages: the old set and two temporaries; the third write finds the disk full.
  if (mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=24k,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // Declared after `d`, so it is destroyed first and the mount is gone before TempDir removes the
  // tree. The lazy unmount works even if something still uses the file system.
  struct Unmount {
    fs::path path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mounted};
  for (const char* name : kFiles) fs::copy_file(d.At(name), mounted / name);
  RunResult run = RunCert({}, mounted);
  EXPECT_EQ(run.status, 1);
  // ca.crt is the third name, which fits a disk with room for two new files beside the old four.
  EXPECT_THAT(run.out, testing::EndsWith("\nwrite ca.crt: no space left on device\n"));
  EXPECT_EQ(ReadSet(mounted), d.old);
  EXPECT_THAT(OtherEntries(mounted), ::testing::IsEmpty());
}

// What stands at a name and is not a regular file gives way to one; nothing is followed,
// opened or written outside the directory.
TEST(CertSetTest, SymlinksFifosAndDevicesAreReplacedByTheNewFiles) {
  TempDir outside;
  const fs::path target = outside.path() / "target";
  // Each kind punishes a run that opens the name directly: a FIFO without a reader blocks the
  // writer until the alarm, a dangling link would create a file elsewhere, a link to a file would
  // overwrite it, and /dev/full refuses the data.
  struct Kind {
    const char* what;
    std::function<void(const fs::path&)> make;
  } kinds[] = {
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
      {"a dangling symlink",
       [&](const fs::path& at) { fs::create_symlink(outside.path() / "missing", at); }},
      {"a symlink to a file outside", [&](const fs::path& at) { fs::create_symlink(target, at); }},
      {"a symlink to a device", [](const fs::path& at) { fs::create_symlink("/dev/full", at); }},
  };
  for (const Kind& kind : kinds) {
    for (const char* name : kFiles) {
      SCOPED_TRACE(std::string(kind.what) + " at " + name);
      // Written again for each combination, so that damage done by one does not carry over into
      // the next.
      WriteFileText(target, "outside");
      chmod(target.c_str(), 0644);
      SetDir d;
      fs::remove(d.At(name));
      kind.make(d.At(name));
      RunResult run = RunCert({}, d.dir.path());
      EXPECT_EQ(run.status, 0) << run.out;
      FileSet now = ReadSet(d.dir.path());
      EXPECT_TRUE(IsWholeSet(now));
      // An irregular entry has no mode worth keeping, so the new file gets the default for its
      // kind: 0600 for keys and 0644 for certificates.
      EXPECT_EQ(ModeOf(d.At(name)), std::string_view(name).ends_with(".key") ? 0600u : 0644u);
      EXPECT_EQ(ReadFile(target), "outside");
      EXPECT_EQ(ModeOf(target), 0644u);
      // Shows that the dangling link was replaced and not written through.
      EXPECT_FALSE(fs::exists(outside.path() / "missing"));
      EXPECT_THAT(OtherEntries(d.dir.path()), ::testing::IsEmpty());
    }
  }
}

TEST(CertSetTest, ExistingFilesKeepTheirModeAndOwner) {
  SetDir d;
  // Neither mode is the default for its file, so finding 0640 afterwards means it was carried
  // over.
  chmod(d.At("ca.crt").c_str(), 0640);
  chmod(d.At("ca.key").c_str(), 0640);
  Chown(d.At("ca.key"), kNobody);
  // A missing file among existing ones shows that creating and preserving are decided name by
  // name.
  fs::remove(d.At("tls.key"));
  // A strict umask shows the existing files are not made anew.
  RunResult run = RunCert({}, d.dir.path(), {.umask_value = 077});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(IsWholeSet(ReadSet(d.dir.path())));
  EXPECT_EQ(ModeOf(d.At("ca.crt")), 0640u);
  EXPECT_EQ(ModeOf(d.At("ca.key")), 0640u);
  // Under umask 077 a newly created file would end up as 0644 & ~077 = 0600, so 0644 can only come
  // from the file that was there.
  EXPECT_EQ(ModeOf(d.At("tls.crt")), 0644u);
  EXPECT_EQ(ModeOf(d.At("tls.key")), 0600u);
  struct stat st {};
  ASSERT_EQ(stat(d.At("ca.key").c_str(), &st), 0);
  // Without root the Chown above had no effect and the file still belongs to the user running the
  // tests.
  EXPECT_EQ(st.st_uid, geteuid() == 0 ? kNobody : geteuid());
}

TEST(CertSetTest, AClosedOrBrokenStandardOutputLosesOnlyTheLog) {
  for (Stdout out : {Stdout::kClosed, Stdout::kBrokenPipe}) {
    SCOPED_TRACE(out == Stdout::kClosed ? "closed" : "broken pipe");
    SetDir d;
    RunResult run = RunCert({}, d.dir.path(), {.out = out});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    FileSet now = ReadSet(d.dir.path());
    EXPECT_TRUE(IsWholeSet(now));
    // Rules out a run that reports success but gives up before writing, which would leave a whole
    // set as well, namely the old one.
    EXPECT_NE(now.at("ca.crt"), d.old.at("ca.crt"));
    EXPECT_THAT(OtherEntries(d.dir.path()), ::testing::IsEmpty());
  }
}

// Each run makes its own keys, so interleaved replacements would pair a key or a root with a
// certificate from the other run, which IsWholeSet detects. Both runs must succeed: the later one
// has to wait, not give up.
TEST(CertSetTest, RunsAtOnceInOneDirectoryLeaveOneWholeSet) {
  SetDir d;
  for (int trial = 0; trial < 20; ++trial) {
    pid_t first = StartCert(d.dir.path());
    pid_t second = StartCert(d.dir.path());
    EXPECT_EQ(ExitStatus(first), 0);
    EXPECT_EQ(ExitStatus(second), 0);
    ASSERT_TRUE(IsWholeSet(ReadSet(d.dir.path()))) << "trial " << trial;
  }
  EXPECT_TRUE(CerttoolVerifies(d.dir.path()));
  EXPECT_THAT(OtherEntries(d.dir.path()), ::testing::IsEmpty());
}

// A directory that the run may write and search but not read (0311) can be neither listed
// nor locked with flock on the directory itself; runs there take turns all the same, and
// clear by name what a killed run left.
TEST(CertSetTest, ADirectoryWithoutReadPermissionTakesTurnsAndIsCleared) {
  SetDir d;
  d.GiveAllToNobody();
  for (const char* left : {".tls.key.new", ".tls.crt.lock"}) {
    WriteFileText(d.At(left), "left by a killed run");
    Chown(d.At(left), kNobody);
  }
  ASSERT_EQ(chmod(d.dir.path().c_str(), 0311), 0);
  // Restores the mode on early returns too, since TempDir must be able to list the directory to
  // delete it. It is declared after `d`, so the path it refers to still exists when it runs.
  struct Restore {
    const fs::path& dir;
    ~Restore() { chmod(dir.c_str(), 0755); }
  } restore{d.dir.path()};
  // A user whose rights override the mode would make the test prove nothing. As root the check is
  // not needed, because the runs themselves drop to nobody.
  if (geteuid() != 0) {
    int fd = open(d.dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
      close(fd);
      GTEST_SKIP() << "this user reads directories without read permission";
    }
  }
  for (int round = 0; round < 20; ++round) {
    std::vector<pid_t> runs;
    // All six are started before the first is waited for, so they compete for the directory; 20
    // rounds make 120 runs.
    for (int i = 0; i < 6; ++i) runs.push_back(StartCert(d.dir.path(), {.unprivileged = true}));
    for (pid_t pid : runs) EXPECT_EQ(ExitStatus(pid), 0);
    // Works although the directory cannot be listed, because ReadSet opens the files by name,
    // which takes only search permission.
    ASSERT_TRUE(IsWholeSet(ReadSet(d.dir.path()))) << "round " << round;
  }
  // Given back here and not left to `restore`, because OtherEntries has to list the directory.
  ASSERT_EQ(chmod(d.dir.path().c_str(), 0755), 0);
  EXPECT_THAT(OtherEntries(d.dir.path()), ::testing::IsEmpty());
}

// Waits until no run holds the directory, as any reader that wants one whole set does.
void WaitForTheLock(const fs::path& dir) {
  // A reaped run may leave a helper that still holds the lock and is renaming, so the exit status
  // alone does not mean that the files have settled. flock blocks until the lock is free, and the
  // close gives it up again at once.
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX), 0);
  close(fd);
}

// Starts `rounds` runs in the set's directory and stops each at a random point of its course
// with `stop`. After each, a reader that takes the lock finds the whole old or the whole new
// set, and both outcomes happen, or the stops missed the interesting part of the run.
void ExpectWholeSetsAfterStops(const SetDir& d, int rounds, const RunOptions& options,
                               const std::function<void(pid_t, int round)>& stop) {
  // The length of one whole run, so that the stops land all over it.
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ExitStatus(StartCert(d.dir.path(), options)), 0);
  // The average over five undisturbed runs, which evens out a slow first one.
  const auto run_length = (std::chrono::steady_clock::now() - started) / 5;
  FileSet current = ReadSet(d.dir.path());
  std::mt19937_64 random(std::random_device{}());
  // Delays reach 6/5 of a run: if one takes 10000 microseconds they go up to 12000, so roughly one
  // stop in six falls after the usual end and the last steps are covered too.
  std::uniform_int_distribution<int64_t> delay(
      0, std::chrono::duration_cast<std::chrono::microseconds>(run_length).count() * 6 / 5);
  int replaced = 0, kept = 0;
  for (int round = 0; round < rounds; ++round) {
    pid_t pid = StartCert(d.dir.path(), options);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    // The process has not been waited for yet, so even if it has already ended its pid cannot
    // belong to another process.
    stop(pid, round);
    // The status is ignored, since a run may have been stopped or may have finished first.
    ExitStatus(pid);
    WaitForTheLock(d.dir.path());
    FileSet now = ReadSet(d.dir.path());
    // Compared with the set after the previous round, not with d.old, because each replacement
    // becomes the old set for the next stop. New runs make new keys, so equality means that
    // nothing was replaced.
    if (now == current) {
      ++kept;
      continue;
    }
    // Once one file differs, the other three must differ as well.
    for (const char* name : kFiles) {
      ASSERT_TRUE(now.at(name) != current.at(name))
          << "a mixed set after stop " << round << ": " << name << " is the old one";
    }
    ASSERT_TRUE(IsWholeSet(now)) << "after stop " << round;
    ASSERT_TRUE(CerttoolVerifies(d.dir.path())) << "after stop " << round;
    current = now;
    ++replaced;
  }
  // Guards against a test that passes for the wrong reason, with stops that came always too early
  // or always too late.
  EXPECT_GT(replaced, 10);
  EXPECT_GT(kept, 10);
  // Stopped runs may leave temporaries behind; one undisturbed run has to clear them before the
  // directory is checked.
  ASSERT_EQ(ExitStatus(StartCert(d.dir.path(), options)), 0);
  EXPECT_THAT(OtherEntries(d.dir.path()), ::testing::IsEmpty());
}

TEST(CertSetTest, AKilledRunLeavesTheOldOrTheNewSetWhole) {
  SetDir d;
  // SIGKILL cannot be caught or delayed, so the program gets no chance to clean up or finish by
  // itself.
  ExpectWholeSetsAfterStops(d, 300, {}, [](pid_t pid, int) { kill(pid, SIGKILL); });
}

// Ctrl-C, GNU timeout and supervisors signal the whole process group, the renaming helper
// included.
TEST(CertSetTest, ASignalToTheProcessGroupLeavesTheOldOrTheNewSetWhole) {
  SetDir d;
  // Without a group of its own, -pid would not name a group made up of the run and its helpers.
  ExpectWholeSetsAfterStops(d, 300, {.own_group = true}, [](pid_t pid, int round) {
    // A negative pid sends the signal to the whole group. Even rounds use SIGINT and odd ones
    // SIGTERM.
    kill(-pid, round % 2 == 0 ? SIGINT : SIGTERM);
  });
}

// --- real peers ------------------------------------------------------------------------------

int FreeLoopbackPort() {
  // The port in the zeroed address is 0, which makes the kernel pick a free one; getsockname then
  // tells which. The socket is closed so that the server can bind the number itself.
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

// Tries to connect up to 100 times with 50 ms between attempts, about 5 seconds in all. A new
// socket is used for each attempt, because one whose connect has failed cannot be relied on for
// another.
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

// Gives each test its own directory with a freshly made set for kDomain, so the peers check a name
// that was passed as an option.
class CertPeerTest : public ::testing::Test {
 protected:
  static constexpr const char* kDomain = "my-webhook.my-ns.svc";
  void SetUp() override {
    RunResult run = RunCert({std::string("--domain=") + kDomain}, dir_.path());
    // A fatal failure in SetUp keeps the test body from running against files that do not exist.
    ASSERT_EQ(run.status, 0) << run.out;
  }
  // Joined with &&, so the command does not run in the wrong directory if the cd fails.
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

  // The counterpart to the check above: the same files with another name must fail, which shows
  // that the host name is really compared.
  out = Shell(InDir("certtool --verify --load-ca-certificate ca.crt --infile tls.crt "
                    "--verify-hostname other.svc"),
              &status);
  EXPECT_NE(status, 0) << out;
}

TEST_F(CertPeerTest, TlsHandshakeWithOpenSslServerAndGnuTlsClient) {
  int port = FreeLoopbackPort();
  pid_t server = fork();
  if (server == 0) {
    // The server must neither read the test's input nor mix its messages into the test's output.
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    if (chdir(dir_.path().c_str()) != 0) _exit(127);
    std::string accept = "127.0.0.1:" + std::to_string(port);
    // Looked up through PATH. The argument list is variadic, so its end has to be a null of
    // pointer type, hence the cast.
    execlp("openssl", "openssl", "s_server", "-quiet", "-cert", "tls.crt", "-key", "tls.key",
           "-accept", accept.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // fork returns long before the server listens, so the client must wait until the port answers.
  ASSERT_TRUE(WaitForPort(port));
  // Connects to the loopback address but checks the certificate against `name`, so the test names
  // need not resolve. Input from /dev/null lets the client end after the handshake.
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

  // Server, chain and root are the same as before and only the name differs, so the refusal must
  // come from the name check.
  out = client("other.my-ns.svc", &status);
  EXPECT_NE(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("NOT trusted"));
  // The server runs until it is told to stop; waiting for it afterwards leaves no zombie behind.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

}  // namespace
