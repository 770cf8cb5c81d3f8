#include "pkg/cvclient/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace {

using cvclient::CommunicationHost;
using cvclient::ParseEndpoint;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ParseEndpointTest, AcceptedEndpoints) {
  struct Case {
    const char* endpoint;
    CommunicationHost want;
  } cases[] = {
      {"https://10.0.0.5", {"https", "10.0.0.5", 443}},
      {"http://10.0.0.5", {"http", "10.0.0.5", 80}},
      {"https://10.0.0.5:8443/ctl?x=1", {"https", "10.0.0.5", 8443}},
      {"HTTPS://10.0.0.5", {"https", "10.0.0.5", 443}},
      {"http://[fd00::1]:9000/", {"http", "fd00::1", 9000}},
      {"http://[fd00::1]", {"http", "fd00::1", 80}},
      {"http://10.0.0.5:", {"http", "10.0.0.5", 80}},
      {"http://10.0.0.5:0", {"http", "10.0.0.5", 0}},
      {"http://10.0.0.5:70000", {"http", "10.0.0.5", 70000}},
      {"http:ctl", {"http", "", 80}},
      // Ports are read as 32-bit numbers, not checked against the TCP range.
      {"http://h:65536", {"http", "h", 65536}},
      {"http://h:4294967295", {"http", "h", 4294967295u}},
      {"http://h:0000000000000443", {"http", "h", 443}},
      // User information is checked and left out.
      {"https://user:p%40ss@ctl.example:8443/", {"https", "ctl.example", 8443}},
      {"https://Ctl.Example.COM/", {"https", "Ctl.Example.COM", 443}},
      {"http://ctl%2Dhost/a%20b#top", {"http", "ctl%2Dhost", 80}},
      {"http://[fe80::1%25eth0]:8080", {"http", "fe80::1%25eth0", 8080}},
      {"http://:8080", {"http", "", 8080}},
      {"https://10.0.0.5/ctl#frag?x=%zz", {"https", "10.0.0.5", 443}},
  };
  for (const Case& c : cases) {
    auto got = ParseEndpoint(c.endpoint);
    ASSERT_TRUE(got.has_value()) << c.endpoint << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.endpoint;
  }
}

TEST(ParseEndpointTest, RejectedEndpoints) {
  struct Case {
    std::string_view endpoint;
    const char* message;
  } cases[] = {
      {"http://10.0.0.5:4294967296", "failed to parse port"},
      {"http://10.0.0.5:99999999999999999999999", "failed to parse port"},
      {"http://10.0.0.5:80a", "failed to parse URL"},
      {"ftp://10.0.0.5", "unknown protocol"},
      {"ctl:8443", "unknown protocol"},
      {"httpx://h", "unknown protocol"},
      {"10.0.0.5:8443", "failed to parse URL"},
      {"/ctl", "no protocol provided"},
      {"*", "no protocol provided"},
      // Only "*" alone parses; a query after it does not make it one.
      {"*?9", "failed to parse URL"},
      {"*?", "failed to parse URL"},
      {"*?x", "failed to parse URL"},
      {"//ctl.example:8443", "no protocol provided"},
      {"", "failed to parse URL"},
      {"http://a@b@h", "failed to parse URL"},
      {"http://us%zer@h", "failed to parse URL"},
      {"http://h%zz/", "failed to parse URL"},
      {"http://h/%zz", "failed to parse URL"},
      {"http://[fe80::1%eth0]", "failed to parse URL"},
      {"http://[fd00::1]]", "failed to parse URL"},
      {"http://ctl example", "failed to parse URL"},
      {" http://h", "failed to parse URL"},
      {"http://h\n", "failed to parse URL"},
      {"http://h/\x7f", "failed to parse URL"},
      {std::string_view("http://h\0", 9), "failed to parse URL"},
  };
  for (const Case& c : cases) {
    auto got = ParseEndpoint(c.endpoint);
    ASSERT_FALSE(got.has_value()) << c.endpoint;
    EXPECT_EQ(got.error().Message(), c.message) << c.endpoint;
    // A fresh error with no cause behind it.
    EXPECT_EQ(got.error().Cause(), nullptr) << c.endpoint;
  }
}

TEST(ParseEndpointTest, ErrorRecordsTheStackFromParseEndpoint) {
  auto got = ParseEndpoint("ftp://h");
  ASSERT_FALSE(got.has_value());
  std::string detailed = got.error().Detailed();
  ASSERT_THAT(detailed, StartsWith("unknown protocol\n"));
  size_t name_start = detailed.find('\n') + 1;
  std::string first_frame =
      detailed.substr(name_start, detailed.find('\n', name_start) - name_start);
  EXPECT_THAT(first_frame, HasSubstr("cvclient::ParseEndpoint"));
  EXPECT_THAT(detailed, HasSubstr("client.cpp:"));
  // The caller follows.
  EXPECT_THAT(detailed, HasSubstr("client_test.cpp:"));
}

[[gnu::noinline]] std::string DetailAtDepth(int depth) {
  std::string detailed =
      depth == 0 ? ParseEndpoint("ftp://h").error().Detailed() : DetailAtDepth(depth - 1);
  asm volatile("");
  return detailed;
}

TEST(ParseEndpointTest, ErrorStackIsAtMost32CallsDeep) {
  std::string detailed = DetailAtDepth(40);
  const std::regex caller("DetailAtDepth");
  EXPECT_EQ(std::distance(std::sregex_iterator(detailed.begin(), detailed.end(), caller), {}), 31)
      << "ParseEndpoint and 31 callers";
}

}  // namespace
