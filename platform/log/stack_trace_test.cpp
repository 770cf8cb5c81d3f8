// The "stacktrace" of error entries: every frame, inlined functions, the right frames
// whatever the path, and symbolizer state that does not grow with the threads that log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/core.h"
#include "platform/stacks/testing.h"

namespace logging {

// Outside the anonymous namespace: the debug information gives only the bare name of a
// function with internal linkage, and the full name of the others.
namespace inlined {

[[gnu::always_inline]] inline void LogInlined(const Logger& logger) {
  logger.Error(errors::Error(), "inlined", "line", __LINE__);
}

[[gnu::noinline]] void CallsInlined(const Logger& logger) {
  LogInlined(logger);
  asm volatile("");
}

}  // namespace inlined

namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class Lines final : public ByteWriter {
 public:
  WriteResult Write(std::string_view data) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(data);
    return {data.size(), {}};
  }
  boost::json::object Entry(size_t index) {
    std::lock_guard lock(mutex_);
    return boost::json::parse(lines_.at(index)).as_object();
  }
  // The "stacktrace" of the line at `index`.
  std::string Stack(size_t index) { return std::string(Entry(index).at("stacktrace").as_string()); }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Fixture {
  Fixture() {
    Config config = ProductionConfig(lines, Level::kInfo);
    config.sampling = false;
    logger = New(config);
  }
  std::shared_ptr<Lines> lines = std::make_shared<Lines>();
  Logger logger;
};

[[gnu::noinline]] void LogAtDepth(const Logger& logger, int depth) {
  if (depth == 0) {
    logger.Error(errors::Error(), "deep");
  } else {
    LogAtDepth(logger, depth - 1);
  }
  asm volatile("");
}

TEST(StackTraceTest, DeepStackKeepsEveryFrame) {
  Fixture f;
  LogAtDepth(f.logger, 40);
  LogAtDepth(f.logger, 300);
  std::string stack = f.lines->Stack(0);
  EXPECT_EQ(stacks_testing::Occurrences(stack, "LogAtDepth"), 41u) << stack;
  EXPECT_THAT(stack, StartsWith("logging::(anonymous namespace)::LogAtDepth"));
  EXPECT_THAT(stack, HasSubstr("\nmain\n")) << stack;
  std::string deeper = f.lines->Stack(1);
  EXPECT_EQ(stacks_testing::Occurrences(deeper, "LogAtDepth"), 301u);
  EXPECT_THAT(deeper, HasSubstr("\nmain\n"));
}

// The logging call is the last thing the function does: its frame stays on the stack all the
// same.
[[gnu::noinline]] void LogInTailPosition(const Logger& logger, const errors::Error& error) {
  logger.Error(error, "tail");
}

TEST(StackTraceTest, ALoggingCallInTailPositionKeepsItsFunction) {
  Fixture f;
  LogInTailPosition(f.logger, errors::Error());
  EXPECT_THAT(f.lines->Stack(0), StartsWith("logging::(anonymous namespace)::LogInTailPosition("));
}

TEST(StackTraceTest, InlinedFunctionsShowInnermostFirst) {
  Fixture f;
  inlined::CallsInlined(f.logger);
  std::string stack = f.lines->Stack(0);
  // The always-inlined function, at the line of its logging call, then the function it
  // was inlined into; the logger's own inlined call is not shown.
  std::string first = stack.substr(0, stack.find('\n', stack.find('\t')));
  EXPECT_THAT(first, StartsWith("logging::inlined::LogInlined(logging::Logger const&)\n\t"))
      << stack;
  const int64_t line = f.lines->Entry(0).at("line").as_int64();
  EXPECT_THAT(first, EndsWith("stack_trace_test.cpp:" + std::to_string(line))) << stack;
  std::string second = stack.substr(first.size() + 1);
  EXPECT_THAT(second, StartsWith("logging::inlined::CallsInlined(logging::Logger const&)\n\t"))
      << stack;
  EXPECT_THAT(stack, Not(HasSubstr("Logger::Error")));
}

#ifdef STACKS_TESTING_WITHOUT_FRAME_POINTER
void LogThroughBrokenChain(const void* logger) {
  static_cast<const Logger*>(logger)->Error(errors::Error(), "path");
  asm volatile("");
}

volatile int g_path = 0;

// Two outer paths of the same shape: the chain breaks at the same frame record with the
// same return address in both.
[[gnu::noinline]] void OuterPathA(const Logger& logger) {
  g_path = 1;
  stacks_testing_call_without_frame_pointer(LogThroughBrokenChain, &logger);
  asm volatile("");
}

[[gnu::noinline]] void OuterPathB(const Logger& logger) {
  g_path = 2;
  stacks_testing_call_without_frame_pointer(LogThroughBrokenChain, &logger);
  asm volatile("");
}
#endif

TEST(StackTraceTest, EachOuterPathShowsItsOwnFrames) {
#ifdef STACKS_TESTING_WITHOUT_FRAME_POINTER
  Fixture f;
  for (int i = 0; i < 6; ++i) {
    if (i % 2 == 0) {
      OuterPathA(f.logger);
    } else {
      OuterPathB(f.logger);
    }
  }
  for (size_t i = 0; i < 6; ++i) {
    std::string stack = f.lines->Stack(i);
    EXPECT_THAT(stack, StartsWith("logging::(anonymous namespace)::LogThroughBrokenChain"));
    const char* taken = i % 2 == 0 ? "OuterPathA" : "OuterPathB";
    const char* other = i % 2 == 0 ? "OuterPathB" : "OuterPathA";
    EXPECT_THAT(stack, HasSubstr(taken)) << i << "\n" << stack;
    EXPECT_THAT(stack, Not(HasSubstr(other))) << i << "\n" << stack;
    EXPECT_THAT(stack, HasSubstr("\nmain\n"));
  }
#else
  GTEST_SKIP() << "the broken chain is made with x86-64 code";
#endif
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

[[gnu::noinline]] errors::Error MakeThreadError() { return errors::NewWithStack("gone"); }

// Each thread resolves its stacks through the one symbolizer of the process: a thread that
// logs once and ends leaves nothing of it behind.
TEST(StackTraceTest, ShortLivedThreadsThatLogKeepNoMemory) {
  Fixture f;
  auto log_once = [&f] { f.logger.Error(MakeThreadError(), "thread done"); };
  std::thread(log_once).join();
  const long before = ResidentBytes();
  for (int i = 0; i < 64; ++i) std::thread(log_once).join();
  const long grown = ResidentBytes() - before;
  ASSERT_EQ(f.lines->Count(), 65u);
  EXPECT_THAT(std::string(f.lines->Entry(64).at("errorVerbose").as_string()),
              HasSubstr("MakeThreadError"));
  // About 24 MB a thread when every thread reads the debug information for itself.
  EXPECT_LT(grown, 8L << 20) << "resident memory grew by " << grown << " bytes";
}

TEST(StackTraceTest, ThreadsResolveTheirStacksAtTheSameTime) {
  Fixture f;
  constexpr int kThreads = 8, kEntries = 20;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&f] {
      for (int i = 0; i < kEntries; ++i) f.logger.Error(MakeThreadError(), "at once");
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(f.lines->Count(), static_cast<size_t>(kThreads * kEntries));
  for (size_t i = 0; i < f.lines->Count(); ++i) {
    boost::json::object entry = f.lines->Entry(i);
    EXPECT_THAT(std::string(entry.at("errorVerbose").as_string()),
                HasSubstr("MakeThreadError()\n\t"));
    EXPECT_THAT(std::string(entry.at("stacktrace").as_string()),
                HasSubstr("ThreadsResolveTheirStacksAtTheSameTime"));
  }
}

}  // namespace
}  // namespace logging
