// The system source against what only the kernel can do to it: fail, be interrupted, come
// back short. This binary defines getrandom itself: the pki library, linked in statically,
// calls it instead of the C library's.
#include <gtest/gtest.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/pki/random.h"

namespace {

// The errno values the next calls fail with, last first; once they are used up, calls succeed.
// Plain data: the sanitizers' runtimes may draw before any constructor has run.
int g_failures[4];
int g_failure_count = 0;
// When set, each call fills at most this many octets, with 0xAB.
size_t g_short = 0;
int g_calls = 0;

}  // namespace

extern "C" ssize_t getrandom(void* buf, size_t n, unsigned flags) {
  ++g_calls;
  if (g_failure_count > 0) {
    errno = g_failures[--g_failure_count];
    return -1;
  }
  if (g_short != 0) {
    n = std::min(n, g_short);
    std::fill_n(static_cast<uint8_t*>(buf), n, 0xAB);
    return static_cast<ssize_t>(n);
  }
  return syscall(SYS_getrandom, buf, n, flags);
}

namespace {

class SystemRandomTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = 0; }
  void TearDown() override {
    g_failure_count = 0;
    g_short = 0;
  }
};

TEST_F(SystemRandomTest, FailureReadsAsTheSystemsDescription) {
  struct Case {
    int errno_value;
    const char* message;
  } cases[] = {
      {EIO, "crypto/rand: getrandom failed: input/output error"},
      {ENOSYS, "crypto/rand: getrandom failed: function not implemented"},
  };
  for (const Case& c : cases) {
    g_failures[0] = c.errno_value;
    g_failure_count = 1;
    uint8_t out[16];
    errors::Error err = pki::SystemRandom().Read(out);
    ASSERT_TRUE(err) << c.message;
    EXPECT_EQ(err.Message(), c.message);
  }
}

TEST_F(SystemRandomTest, InterruptionsAndShortReadsAreRetried) {
  g_failures[0] = g_failures[1] = EINTR;
  g_failure_count = 2;
  g_short = 5;
  std::vector<uint8_t> out(23, 0);
  ASSERT_FALSE(pki::SystemRandom().Read(out));
  EXPECT_EQ(g_calls, 2 + 5);  // two interrupted calls, then 5 + 5 + 5 + 5 + 3 octets
  EXPECT_EQ(out, std::vector<uint8_t>(23, 0xAB));
}

}  // namespace
