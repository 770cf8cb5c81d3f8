#include "platform/log/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/core.h"

namespace logging {
namespace {

// A pipe takes at most its capacity at once, so a line longer than that reaches it in
// pieces; with a slow reader every writer is cut short again and again. The lines of many
// threads must still arrive whole, one after the other.
TEST(FdWriterTest, LongLinesFromManyThreadsIntoASlowPipeStayWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETPIPE_SZ, 4096);  // the smallest pipe: every line is cut
  constexpr int kThreads = 16, kEntries = 24;
  std::string received;
  std::thread reader([&] {
    char chunk[1500];
    for (;;) {
      ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      received.append(chunk, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  {
    Config config = ProductionConfig(std::make_shared<FdWriter>(fds[1], "pipe"), Level::kInfo);
    config.sampling = false;
    Logger logger = New(config);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&logger, t] {
        const std::string fill(6000, static_cast<char>('a' + t));
        for (int i = 0; i < kEntries; ++i) logger.Info("long", "thread", t, "i", i, "fill", fill);
      });
    }
    for (auto& w : writers) w.join();
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);

  std::vector<int> next(kThreads, 0);
  int lines = 0;
  size_t start = 0;
  for (size_t end; (end = received.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(received.data() + start, end - start);
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(line, ec);
    ASSERT_FALSE(ec) << "torn line " << lines << ": " << line.substr(0, 200);
    int t = static_cast<int>(v.at("thread").as_int64());
    EXPECT_EQ(v.at("i").as_int64(), next[t]++);
    EXPECT_EQ(v.at("fill").as_string(), std::string(6000, static_cast<char>('a' + t)));
    ++lines;
  }
  EXPECT_EQ(start, received.size()) << "nothing after the last line feed";
  EXPECT_EQ(lines, kThreads * kEntries);
}

}  // namespace
}  // namespace logging
