#include "pkg/logd/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cstdlib>
#include <thread>
#include <vector>

#include "pkg/logd/internal.h"
#include "pkg/logd/pretty_log_writer.h"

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

}  // namespace
}  // namespace logd
