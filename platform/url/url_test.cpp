#include "platform/url/url.h"

#include <gtest/gtest.h>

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
       {"https", true, "", false, "10.0.0.5:8443", "", "/ctl", "x=1", true}},
      {"HTTP://Ctl.Example", {"http", true, "", false, "Ctl.Example", "", "", "", false}},
      {"http://u:p%20w@h/", {"http", true, "u:p%20w", true, "h", "", "/", "", false}},
      {"http://@h", {"http", true, "", true, "h", "", "", "", false}},
      {"http://[fd00::1]:9000/", {"http", true, "", false, "[fd00::1]:9000", "", "/", "", false}},
      {"http://[fe80::1%25eth0]", {"http", true, "", false, "[fe80::1%25eth0]", "", "", "", false}},
      {"http://[::ffff:10.0.0.5]",
       {"http", true, "", false, "[::ffff:10.0.0.5]", "", "", "", false}},
      {"http://[v1.x:y]", {"http", true, "", false, "[v1.x:y]", "", "", "", false}},
      {"http://h%41st:", {"http", true, "", false, "h%41st:", "", "", "", false}},
      {"http://:80", {"http", true, "", false, ":80", "", "", "", false}},
      {"http://", {"http", true, "", false, "", "", "", "", false}},
      // The fragment stays in the path; the query begins at the first "?" only.
      {"http://h/a%2Fb#frag?q?r", {"http", true, "", false, "h", "", "/a%2Fb#frag", "q?r", true}},
      {"http://h?", {"http", true, "", false, "h", "", "", "", true}},
      // The query is not checked.
      {"http://h/?%zz", {"http", true, "", false, "h", "", "/", "%zz", true}},
      // Only the escapes of a path are checked.
      {"http://h/a b", {"http", true, "", false, "h", "", "/a b", "", false}},
      {"http:ctl", {"http", false, "", false, "", "ctl", "", "", false}},
      {"http:/ctl", {"http", false, "", false, "", "", "/ctl", "", false}},
      {"a+b-c.d:x", {"a+b-c.d", false, "", false, "", "x", "", "", false}},
      {"/ctl", {"", false, "", false, "", "", "/ctl", "", false}},
      // Without a scheme there is no authority.
      {"//host/p", {"", false, "", false, "", "", "//host/p", "", false}},
      {"*", {"", false, "", false, "", "", "*", "", false}},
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
    EXPECT_EQ(parsed.error().fault, c.fault) << c.text;
    EXPECT_EQ(parsed.error().Message(), c.message) << c.text;
    EXPECT_EQ(parsed.error().ToError().Message(), c.message) << c.text;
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

}  // namespace
