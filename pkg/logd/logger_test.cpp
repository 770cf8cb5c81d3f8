#include "pkg/logd/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pkg/logd/internal.h"
#include "pkg/logd/pretty_log_writer.h"
#include "platform/log/core.h"

namespace logd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class Recorder final : public logging::ByteWriter {
 public:
  logging::WriteResult Write(std::string_view data) override {
    writes.emplace_back(data);
    return {data.size(), {}};
  }
  std::vector<std::string> writes;
};

TEST(LogLevelTest, ReadFromEnvironment) {
  struct Case {
    const char* value;  // null: unset
    logging::Level want;
  };
  const Case cases[] = {
      {nullptr, logging::Level::kInfo},  {"", logging::Level::kInfo},
      {"debug", logging::Level::kDebug}, {"DEBUG", logging::Level::kDebug},
      {"Debug", logging::Level::kDebug}, {" debug", logging::Level::kInfo},
      {"debug ", logging::Level::kInfo}, {"warning", logging::Level::kInfo},
      {"trace", logging::Level::kInfo},  {"DPanic", logging::Level::kDPanic},
      {"warn", logging::Level::kWarn},   {"ERROR", logging::Level::kError},
      {"Fatal", logging::Level::kFatal}, {"panic", logging::Level::kPanic},
  };
  for (const Case& c : cases) {
    if (c.value) {
      setenv("LOG_LEVEL", c.value, 1);
    } else {
      unsetenv("LOG_LEVEL");
    }
    EXPECT_EQ(internal::readLogLevelFromEnv(), c.want) << (c.value ? c.value : "(unset)");
  }
  unsetenv("LOG_LEVEL");
}

struct Shared {
  explicit Shared(logging::Level level) {
    logger = internal::createLogger(std::make_shared<prettyLogWriter>(recorder), level);
  }
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  logging::Logger logger;
};

TEST(SharedLoggerTest, ErrorWithoutDetailPassesThePrettyWriterUnchanged) {
  Shared s(logging::Level::kInfo);
  s.logger.WithName("vadidoda-api").Error(errors::New("boom"), "failed", "k", "v");
  ASSERT_EQ(s.recorder->writes.size(), 1u);
  const std::string& line = s.recorder->writes[0];
  EXPECT_THAT(line, StartsWith("{\"level\":\"error\",\"ts\":\""));
  EXPECT_THAT(line, HasSubstr("\"logger\":\"vadidoda-api\",\"msg\":\"failed\",\"k\":\"v\","
                              "\"error\":\"boom\",\"stacktrace\":\""));
  // The core's stack stays on one physical line, its breaks escaped.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_THAT(line, HasSubstr("\\n\\t"));
  EXPECT_NO_THROW(boost::json::parse(line));
}

[[gnu::noinline]] errors::Error MakeDetailed() { return errors::NewWithStack("disk gone"); }

TEST(SharedLoggerTest, ErrorWithDetailIsRewrittenWithItsOwnStack) {
  Shared s(logging::Level::kInfo);
  s.logger.WithName("vadidoda-api").Error(MakeDetailed(), "failed", "zeta", 1);
  ASSERT_EQ(s.recorder->writes.size(), 1u);
  const std::string& line = s.recorder->writes[0];
  EXPECT_THAT(line, StartsWith("{\"error\":\"disk gone\",\"level\":\"error\","
                               "\"logger\":\"vadidoda-api\",\"msg\":\"failed\","
                               "\"stacktrace\":\"disk gone\n"));
  EXPECT_THAT(line, HasSubstr("MakeDetailed"));
  EXPECT_THAT(line, HasSubstr("\n\t"));
  EXPECT_THAT(line, Not(HasSubstr("errorVerbose")));
  EXPECT_THAT(line, HasSubstr("\",\"ts\":\""));
  EXPECT_THAT(line, HasSubstr("\"zeta\":1}\n"));
  EXPECT_EQ(line.find("\n\n"), std::string::npos);
  EXPECT_EQ(line.back(), '\n');
}

TEST(SharedLoggerTest, InfoWithDetailedErrorValueGainsAStacktrace) {
  Shared s(logging::Level::kInfo);
  s.logger.Info("renewing", "error", MakeDetailed());
  ASSERT_EQ(s.recorder->writes.size(), 1u);
  EXPECT_THAT(s.recorder->writes[0],
              StartsWith("{\"error\":\"disk gone\",\"level\":\"info\",\"msg\":\"renewing\","
                         "\"stacktrace\":\"disk gone\n"));
}

TEST(SharedLoggerTest, LevelErrorDropsInformationalEntries) {
  Shared s(logging::Level::kError);
  s.logger.Info("dropped");
  s.logger.V(1).Info("dropped too");
  s.logger.Error(errors::New("e"), "kept");
  ASSERT_EQ(s.recorder->writes.size(), 1u);
  EXPECT_THAT(s.recorder->writes[0], HasSubstr("\"msg\":\"kept\""));
  EXPECT_THAT(s.recorder->writes[0], HasSubstr("\"stacktrace\":"));
}

TEST(SharedLoggerTest, GetMakesOneLoggerForAllThreads) {
  std::vector<std::thread> threads;
  std::vector<const logging::Sink*> sinks(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { sinks[i] = Get().sink().get(); });
  }
  for (auto& t : threads) t.join();
  for (const logging::Sink* sink : sinks) EXPECT_EQ(sink, Get().sink().get());
  EXPECT_NE(sinks[0], nullptr);
  EXPECT_EQ(Get().verbosity(), 0);
  // Changing the variable later has no effect.
  setenv("LOG_LEVEL", "debug", 1);
  EXPECT_FALSE(Get().V(1).Enabled());
  unsetenv("LOG_LEVEL");
}

// Run with CERT_LOGD_REPORT_LEVEL set, this binary makes the shared logger before anything
// else and ends with a status that tells which entries it lets through: 16, plus 1 for debug
// and 2 for info entries.
[[maybe_unused]] const bool kReportedLevel = [] {
  if (std::getenv("CERT_LOGD_REPORT_LEVEL") == nullptr) return false;
  const logging::Logger logger = Get();
  _exit(16 | (logger.V(1).Enabled() ? 1 : 0) | (logger.Enabled() ? 2 : 0));
}();

// The shared logger takes its level from LOG_LEVEL when it is made, once per process: each
// value is tried in a process of its own.
TEST(SharedLoggerTest, TakesItsLevelFromLogLevel) {
  const struct {
    const char* value;  // null: unset
    bool debug, info;
  } cases[] = {
      {nullptr, false, true},  {"debug", true, true},  {"DEBUG", true, true},
      {"error", false, false}, {"trace", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::vector<std::string> env = {"CERT_LOGD_REPORT_LEVEL=1"};
    if (c.value) env.push_back(std::string("LOG_LEVEL=") + c.value);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 16 | (c.debug ? 1 : 0) | (c.info ? 2 : 0));
  }
}

// Reads `fd` until end of file or until `deadline`; false on the deadline.
bool ReadToEnd(int fd, std::chrono::steady_clock::time_point deadline, std::string& out) {
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
    out.append(chunk, static_cast<size_t>(n));
  }
}

// Forks 200 children while 8 threads log through `logger` into descriptor `fd`. Each child
// points `fd` at a pipe of its own, logs one line there and ends. Returns what went wrong
// with the first child that did not (empty when every one did). A lock held by a logging
// thread at the fork would stay held in the child, which has no such thread: the child
// would hang, and the deadline turns that into a failure.
std::string ForkWhileThreadsLog(const logging::Logger& logger, int fd) {
  // Many messages, so that sampling keeps letting entries through, and none that shares the
  // child's sampling counter, so that the child's line is never sampled out.
  const auto counter = [](std::string_view message) {
    return logging::internal::Fnv1a32(message) & 4095;
  };
  std::vector<std::string> messages;
  for (int i = 0; i < 4096; ++i) {
    std::string message = "entry " + std::to_string(i);
    if (counter(message) != counter("child line")) messages.push_back(std::move(message));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); !stop.load(std::memory_order_relaxed); i += 8) {
        logger.Info(messages[i % messages.size()], "thread", t);
      }
    });
  }
  std::string failure;
  for (int n = 0; n < 200 && failure.empty(); ++n) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      failure = "pipe failed";
      break;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      if (dup2(out[1], fd) < 0) _exit(3);
      logger.Info("child line", "n", n);
      _exit(0);
    }
    close(out[1]);
    if (pid < 0) {
      close(out[0]);
      failure = "fork failed";
      break;
    }
    std::string got;
    const bool ended =
        ReadToEnd(out[0], std::chrono::steady_clock::now() + std::chrono::seconds(10), got);
    close(out[0]);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string tag = "child " + std::to_string(n) + ": ";
    if (!ended) {
      failure = tag + "hung while logging";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      failure = tag + "ended with status " + std::to_string(status);
    } else if (got.find("\"msg\":\"child line\",\"n\":" + std::to_string(n)) == std::string::npos) {
      failure = tag + "wrote " + got;
    }
  }
  stop = true;
  for (auto& t : threads) t.join();
  return failure;
}

TEST(ForkTest, ChildrenForkedWhileThreadsLogCanLog) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  {
    // The JSON logger on a descriptor of its own, unsampled so that every entry is written.
    logging::Config config = logging::ProductionConfig(
        std::make_shared<logging::FdWriter>(null, "/dev/null"), logging::Level::kInfo);
    config.sampling = false;
    EXPECT_EQ(ForkWhileThreadsLog(logging::New(config), null), "") << "direct JSON logger";
  }
  {
    // The shared logger writes to standard output, which points at /dev/null meanwhile.
    const logging::Logger shared = Get();
    ASSERT_TRUE(shared.Enabled()) << "LOG_LEVEL must let info entries through";
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(null, STDOUT_FILENO), STDOUT_FILENO);
    const std::string failure = ForkWhileThreadsLog(shared, STDOUT_FILENO);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(failure, "") << "logd::Get()";
  }
  close(null);
}

}  // namespace
}  // namespace logd
