#include "platform/url/url.h"

#include <gtest/gtest.h>

// The expected parts are written with designated initializers naming only the parts a
// case has; the rest are empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using url::Fault;
using url::ParseRequestUri;
using url::Url;

TEST(UrlTest, AcceptedTargetsSplitIntoTheirParts) {
  struct Case {
    const char* text;
    Url want;
  } cases[] = {
      {"https://10.0.0.5:8443/ctl?x=1",
       {.scheme = "https",
        .has_authority = true,
        .host = "10.0.0.5:8443",
        .hostname = "10.0.0.5",
        .port = "8443",
        .has_port = true,
        .path = "/ctl",
        .raw_query = "x=1",
        .has_query = true}},
      {"HTTP://Ctl.Example",
       {.scheme = "http", .has_authority = true, .host = "Ctl.Example", .hostname = "Ctl.Example"}},
      {"http://u:p%20w@h/",
       {.scheme = "http",
        .has_authority = true,
        .user_info = "u:p%20w",
        .has_user_info = true,
        .host = "h",
        .hostname = "h",
        .path = "/"}},
      {"http://@h",
       {.scheme = "http",
        .has_authority = true,
        .has_user_info = true,
        .host = "h",
        .hostname = "h"}},
      {"http://[fd00::1]:9000/",
       {.scheme = "http",
        .has_authority = true,
        .host = "[fd00::1]:9000",
        .hostname = "[fd00::1]",
        .port = "9000",
        .has_port = true,
        .path = "/"}},
      {"http://[fe80::1%25eth0]",
       {.scheme = "http",
        .has_authority = true,
        .host = "[fe80::1%25eth0]",
        .hostname = "[fe80::1%25eth0]"}},
      {"http://[::ffff:10.0.0.5]",
       {.scheme = "http",
        .has_authority = true,
        .host = "[::ffff:10.0.0.5]",
        .hostname = "[::ffff:10.0.0.5]"}},
      {"http://[v1.x:y]",
       {.scheme = "http", .has_authority = true, .host = "[v1.x:y]", .hostname = "[v1.x:y]"}},
      {"http://h%41st:",
       {.scheme = "http",
        .has_authority = true,
        .host = "h%41st:",
        .hostname = "h%41st",
        .has_port = true}},
      {"http://:80",
       {.scheme = "http", .has_authority = true, .host = ":80", .port = "80", .has_port = true}},
      {"http://", {.scheme = "http", .has_authority = true}},
      // The fragment stays in the path; the query begins at the first "?" only.
      {"http://h/a%2Fb#frag?q?r",
       {.scheme = "http",
        .has_authority = true,
        .host = "h",
        .hostname = "h",
        .path = "/a%2Fb#frag",
        .raw_query = "q?r",
        .has_query = true}},
      {"http://h?",
       {.scheme = "http", .has_authority = true, .host = "h", .hostname = "h", .has_query = true}},
      // The query is not checked.
      {"http://h/?%zz",
       {.scheme = "http",
        .has_authority = true,
        .host = "h",
        .hostname = "h",
        .path = "/",
        .raw_query = "%zz",
        .has_query = true}},
      // Only the escapes of a path are checked.
      {"http://h/a b",
       {.scheme = "http", .has_authority = true, .host = "h", .hostname = "h", .path = "/a b"}},
      {"http:ctl", {.scheme = "http", .opaque = "ctl"}},
      {"http:/ctl", {.scheme = "http", .path = "/ctl"}},
      {"a+b-c.d:x", {.scheme = "a+b-c.d", .opaque = "x"}},
      {"/ctl", {.path = "/ctl"}},
      // Without a scheme there is no authority.
      {"//host/p", {.path = "//host/p"}},
      {"*", {.path = "*"}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseRequestUri(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->ToOwned(), c.want) << c.text;
  }
}

TEST(UrlTest, RejectedTargetsSayWhatIsWrong) {
  struct Case {
    const char* text;
    Fault fault;
    const char* message;
  } cases[] = {
      {"", Fault::kEmpty, "empty URL"},
      {"http://h/\x01", Fault::kControlCharacter, "invalid control character in URL"},
      {"http://h/?\x7f", Fault::kControlCharacter, "invalid control character in URL"},
      {"http://h\t", Fault::kControlCharacter, "invalid control character in URL"},
      {":80", Fault::kMissingScheme, "missing protocol scheme"},
      {"10.0.0.5:8443", Fault::kNotAbsolute, "invalid URI for request"},
      {"ctl", Fault::kNotAbsolute, "invalid URI for request"},
      {"1http://h", Fault::kNotAbsolute, "invalid URI for request"},
      {"**", Fault::kNotAbsolute, "invalid URI for request"},
      // "*" stands only alone; with a query it is neither it nor a path.
      {"*?", Fault::kNotAbsolute, "invalid URI for request"},
      {"*?x", Fault::kNotAbsolute, "invalid URI for request"},
      {"http://a@b@h", Fault::kInvalidUserInfo, "invalid user information"},
      {"http://us er@h", Fault::kInvalidUserInfo, "invalid user information"},
      {"http://u%zz@h", Fault::kInvalidUserInfo, "invalid user information"},
      {"http://h st", Fault::kInvalidHost, R"(invalid host "h st")"},
      {"http://h#frag", Fault::kInvalidHost, R"(invalid host "h#frag")"},
      {"http://h%4", Fault::kInvalidHost, R"(invalid host "%4")"},
      {"http://h%g0/", Fault::kInvalidHost, R"(invalid host "%g0")"},
      {"http://h\xc3\xa9", Fault::kInvalidHost, R"(invalid host "h\xc3\xa9")"},
      {"http://[fd00::1", Fault::kInvalidHost, R"(invalid host "[fd00::1")"},
      {"http://[foo]", Fault::kInvalidHost, R"(invalid host "[foo]")"},
      {"http://[1:2:3:4:5:6:7:8:9]", Fault::kInvalidHost, R"(invalid host "[1:2:3:4:5:6:7:8:9]")"},
      {"http://[1::2::3]", Fault::kInvalidHost, R"(invalid host "[1::2::3]")"},
      {"http://[1:2:3:4::5:6:7:8]", Fault::kInvalidHost, R"(invalid host "[1:2:3:4::5:6:7:8]")"},
      {"http://[::1.2.3.256]", Fault::kInvalidHost, R"(invalid host "[::1.2.3.256]")"},
      {"http://[fe80::1%eth0]", Fault::kInvalidHost, R"(invalid host "[fe80::1%eth0]")"},
      {"http://[fe80::1%25]", Fault::kInvalidHost, R"(invalid host "[fe80::1%25]")"},
      {"http://10.0.0.5:80a", Fault::kInvalidPort, R"(invalid port ":80a" after host)"},
      {"http://a:b:80", Fault::kInvalidPort, R"(invalid port ":b:80" after host)"},
      {"http://[::1]x", Fault::kInvalidPort, R"(invalid port "x" after host)"},
      {"http://[::1]:-1", Fault::kInvalidPort, R"(invalid port ":-1" after host)"},
      {"http://h/%zz", Fault::kInvalidEscape, R"(invalid URL escape "%zz")"},
      {"http://h/a%", Fault::kInvalidEscape, R"(invalid URL escape "%")"},
      {"http:ctl%1", Fault::kInvalidEscape, R"(invalid URL escape "%1")"},
      {"/%", Fault::kInvalidEscape, R"(invalid URL escape "%")"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseRequestUri(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    const auto* error = errors::As<url::ParseError>(parsed.error());
    ASSERT_NE(error, nullptr) << c.text;
    EXPECT_EQ(error->fault, c.fault) << c.text;
    EXPECT_EQ(parsed.error().Message(), c.message) << c.text;
  }
}

TEST(UrlTest, ViewSlicesTheTextAndSchemeComparesWithoutCase) {
  std::string text = "HtTpS://host:1/p?q";
  auto parsed = ParseRequestUri(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->raw_scheme, "HtTpS");
  EXPECT_EQ(parsed->Scheme(), "https");
  EXPECT_TRUE(parsed->SchemeIs("https"));
  EXPECT_FALSE(parsed->SchemeIs("http"));
  EXPECT_EQ(parsed->host.data(), text.data() + 8);
}

// Texts are scanned a byte at a time below 16 bytes, in blocks that also mark "/" and "%" up
// to 64, and in plain blocks beyond: each case is grown through all three by filling every
// "~" with ever more digits, and must keep its answer.
TEST(UrlTest, AnswersDoNotDependOnTheLengthOfTheText) {
  auto fill = [](std::string_view pattern, size_t n) {
    std::string out;
    for (char c : pattern) {
      if (c == '~') {
        out.append(n, '1');
      } else {
        out += c;
      }
    }
    return out;
  };
  struct Accepted {
    const char* text;
    Url want;  // with "~" in its parts filled as the text
  } accepted[] = {
      {"http://u~@h~:8~/p~%20/~?q~/",
       {.scheme = "http",
        .has_authority = true,
        .user_info = "u~",
        .has_user_info = true,
        .host = "h~:8~",
        .hostname = "h~",
        .port = "8~",
        .has_port = true,
        .path = "/p~%20/~",
        .raw_query = "q~/",
        .has_query = true}},
      {"https://h~?~%zz/",
       {.scheme = "https",
        .has_authority = true,
        .host = "h~",
        .hostname = "h~",
        .raw_query = "~%zz/",
        .has_query = true}},
      {"http:o~%41~", {.scheme = "http", .opaque = "o~%41~"}},
  };
  struct Rejected {
    const char* text;
    const char* message;
  } rejected[] = {
      {"http://h~/a~/b%zz~", R"(invalid URL escape "%zz")"},
      {"http://h~%g0/~", R"(invalid host "%g0")"},
      {"http://h~/~\x01", "invalid control character in URL"},
      {"http://u~%zz@h~/~", "invalid user information"},
      {"http:o~%1", R"(invalid URL escape "%1")"},
  };
  for (size_t n : {0, 1, 2, 3, 5, 8, 13, 21, 34}) {
    for (const Accepted& c : accepted) {
      std::string text = fill(c.text, n);
      Url want = c.want;
      for (std::string* part : {&want.user_info, &want.host, &want.hostname, &want.port,
                                &want.opaque, &want.path, &want.raw_query}) {
        *part = fill(*part, n);
      }
      auto parsed = ParseRequestUri(text);
      ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().Message();
      EXPECT_EQ(parsed->ToOwned(), want) << text;
    }
    for (const Rejected& c : rejected) {
      std::string text = fill(c.text, n);
      auto parsed = ParseRequestUri(text);
      ASSERT_FALSE(parsed.has_value()) << text;
      EXPECT_EQ(parsed.error().Message(), c.message) << text;
    }
  }
}

}  // namespace
