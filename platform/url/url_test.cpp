/*
 * Pins what ParseRequestUri accepts, how it slices a target and the exact wording of its errors.
 * Two tables pair literal targets with a whole Url or with a message, and a loop feeds them
 * through the parser. A further test checks that the slices point into the caller's text and that
 * the scheme compares without case. The last one stretches pattern texts to many lengths, filling
 * the expected parts the same way, so that a slip at a block boundary shows up.
 */
#include "platform/url/url.h"

#include <gtest/gtest.h>

// The expected parts are written with designated initializers naming only the parts a
// case has; the rest are empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using url::ParseRequestUri;
using url::Url;

TEST(UrlTest, AcceptedTargetsSplitIntoTheirParts) {
  struct Case {
    const char* text;
    // Views of string literals, which live as long as the program, so the table needs to own no
    // text.
    Url want;
  } cases[] = {
      {"https://10.0.0.5:8443/ctl?x=1",
       {.raw_scheme = "https",
        .host = "10.0.0.5:8443",
        .hostname = "10.0.0.5",
        .port = "8443",
        .path = "/ctl",
        .raw_query = "x=1",
        .has_authority = true,
        .has_port = true,
        .has_query = true}},
      {"HTTP://Ctl.Example",
       {.raw_scheme = "HTTP",
        .host = "Ctl.Example",
        .hostname = "Ctl.Example",
        .has_authority = true}},
      {"http://u:p%20w@h/",
       {.raw_scheme = "http",
        .user_info = "u:p%20w",
        .host = "h",
        .hostname = "h",
        .path = "/",
        .has_authority = true,
        .has_user_info = true}},
      {"http://@h",
       {.raw_scheme = "http",
        .host = "h",
        .hostname = "h",
        .has_authority = true,
        .has_user_info = true}},
      {"http://[fd00::1]:9000/",
       {.raw_scheme = "http",
        .host = "[fd00::1]:9000",
        .hostname = "[fd00::1]",
        .port = "9000",
        .path = "/",
        .has_authority = true,
        .has_port = true}},
      {"http://[fe80::1%25eth0]",
       {.raw_scheme = "http",
        .host = "[fe80::1%25eth0]",
        .hostname = "[fe80::1%25eth0]",
        .has_authority = true}},
      {"http://[::ffff:10.0.0.5]",
       {.raw_scheme = "http",
        .host = "[::ffff:10.0.0.5]",
        .hostname = "[::ffff:10.0.0.5]",
        .has_authority = true}},
      {"http://[v1.x:y]",
       {.raw_scheme = "http", .host = "[v1.x:y]", .hostname = "[v1.x:y]", .has_authority = true}},
      {"http://h%41st:",
       {.raw_scheme = "http",
        .host = "h%41st:",
        .hostname = "h%41st",
        .has_authority = true,
        .has_port = true}},
      {"http://:80",
       {.raw_scheme = "http",
        .host = ":80",
        .port = "80",
        .has_authority = true,
        .has_port = true}},
      {"http://", {.raw_scheme = "http", .has_authority = true}},
      // The fragment stays in the path; the query begins at the first "?" only.
      {"http://h/a%2Fb#frag?q?r",
       {.raw_scheme = "http",
        .host = "h",
        .hostname = "h",
        .path = "/a%2Fb#frag",
        .raw_query = "q?r",
        .has_authority = true,
        .has_query = true}},
      {"http://h?",
       {.raw_scheme = "http",
        .host = "h",
        .hostname = "h",
        .has_authority = true,
        .has_query = true}},
      // The query is not checked.
      {"http://h/?%zz",
       {.raw_scheme = "http",
        .host = "h",
        .hostname = "h",
        .path = "/",
        .raw_query = "%zz",
        .has_authority = true,
        .has_query = true}},
      // Only the escapes of a path are checked.
      {"http://h/a b",
       {.raw_scheme = "http", .host = "h", .hostname = "h", .path = "/a b", .has_authority = true}},
      {"http:ctl", {.raw_scheme = "http", .opaque = "ctl"}},
      {"http:/ctl", {.raw_scheme = "http", .path = "/ctl"}},
      {"a+b-c.d:x", {.raw_scheme = "a+b-c.d", .opaque = "x"}},
      {"/ctl", {.path = "/ctl"}},
      // Without a scheme there is no authority.
      {"//host/p", {.path = "//host/p"}},
      {"*", {.path = "*"}},
  };
  for (const Case& c : cases) {
    auto parsed = ParseRequestUri(c.text);
    // Has to stop here on failure, since dereferencing an expected that holds an error is
    // undefined. What follows << is evaluated only when the assertion fails, which is when error()
    // may be read.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Message();
    EXPECT_EQ(*parsed, c.want) << c.text;
  }
}

TEST(UrlTest, RejectedTargetsSayWhatIsWrong) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "empty URL"},
      {"http://h/\x01", "invalid control character in URL"},
      {"http://h/?\x7f", "invalid control character in URL"},
      {"http://h\t", "invalid control character in URL"},
      {":80", "missing protocol scheme"},
      {"10.0.0.5:8443", "invalid URI for request"},
      {"ctl", "invalid URI for request"},
      {"1http://h", "invalid URI for request"},
      {"**", "invalid URI for request"},
      // "*" stands only alone; with a query it is neither it nor a path.
      {"*?", "invalid URI for request"},
      {"*?x", "invalid URI for request"},
      {"http://a@b@h", "invalid user information"},
      {"http://us er@h", "invalid user information"},
      {"http://u%zz@h", "invalid user information"},
      {"http://h st", R"(invalid host "h st")"},
      {"http://h#frag", R"(invalid host "h#frag")"},
      {"http://h%4", R"(invalid host "%4")"},
      {"http://h%g0/", R"(invalid host "%g0")"},
      // Quoted as %q quotes: printable UTF-8 as it is, other bytes escaped.
      {"http://h\xc3\xa9", R"(invalid host "hé")"},
      {"http://h\xff\u202e", R"(invalid host "h\xff\u202e")"},
      {"http://[fd00::1", R"(invalid host "[fd00::1")"},
      {"http://[foo]", R"(invalid host "[foo]")"},
      {"http://[1:2:3:4:5:6:7:8:9]", R"(invalid host "[1:2:3:4:5:6:7:8:9]")"},
      {"http://[1::2::3]", R"(invalid host "[1::2::3]")"},
      {"http://[1:2:3:4::5:6:7:8]", R"(invalid host "[1:2:3:4::5:6:7:8]")"},
      {"http://[::1.2.3.256]", R"(invalid host "[::1.2.3.256]")"},
      {"http://[fe80::1%eth0]", R"(invalid host "[fe80::1%eth0]")"},
      {"http://[fe80::1%25]", R"(invalid host "[fe80::1%25]")"},
      {"http://10.0.0.5:80a", R"(invalid port ":80a" after host)"},
      {"http://a:b:80", R"(invalid port ":b:80" after host)"},
      {"http://[::1]x", R"(invalid port "x" after host)"},
      {"http://[::1]:-1", R"(invalid port ":-1" after host)"},
      {"http://h/%zz", R"(invalid URL escape "%zz")"},
      {"http://h/a%", R"(invalid URL escape "%")"},
      {"http:ctl%1", R"(invalid URL escape "%1")"},
      {"/%", R"(invalid URL escape "%")"},
  };
  for (const Case& c : cases) {
    auto parsed = ParseRequestUri(c.text);
    // Reading error() from an expected that holds a value is undefined, so a target that is
    // wrongly accepted ends the test here.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().Message(), c.message) << c.text;
  }
}

TEST(UrlTest, ViewSlicesTheTextAndSchemeComparesWithoutCase) {
  // Kept in a named string because the parts are slices of it; a temporary would be gone before
  // the checks below read them.
  std::string text = "HtTpS://host:1/p?q";
  auto parsed = ParseRequestUri(text);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->raw_scheme, "HtTpS");
  EXPECT_EQ(parsed->Scheme(), "https");
  EXPECT_TRUE(parsed->SchemeIs("https"));
  EXPECT_FALSE(parsed->SchemeIs("http"));
  EXPECT_EQ(parsed->host.data(), text.data() + 8);
}

// The control-character check reads texts in blocks of 16 bytes and its tail apart: each case
// is grown across several blocks by filling every "~" with ever more digits, and must keep its
// answer.
TEST(UrlTest, AnswersDoNotDependOnTheLengthOfTheText) {
  // Replaces each "~" by `n` copies of "1" and keeps the rest, so "h~:8~" with n = 2 gives
  // "h11:811". With n = 0 the marks simply vanish.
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
       {.raw_scheme = "http",
        .user_info = "u~",
        .host = "h~:8~",
        .hostname = "h~",
        .port = "8~",
        .path = "/p~%20/~",
        .raw_query = "q~/",
        .has_authority = true,
        .has_user_info = true,
        .has_port = true,
        .has_query = true}},
      {"https://h~?~%zz/",
       {.raw_scheme = "https",
        .host = "h~",
        .hostname = "h~",
        .raw_query = "~%zz/",
        .has_authority = true,
        .has_query = true}},
      {"http:o~%41~", {.raw_scheme = "http", .opaque = "o~%41~"}},
  };
  // The messages hold no "~": they quote the offending escape or nothing, so the same message is
  // due at every length.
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
  // The first accepted pattern has 21 fixed characters and six marks, so its text grows from 21
  // characters at n = 0 to 21 + 6 * 34 = 225, which moves its parts to different offsets within
  // the 16-byte blocks.
  for (size_t n : {0, 1, 2, 3, 5, 8, 13, 21, 34}) {
    for (const Accepted& c : accepted) {
      std::string text = fill(c.text, n);
      Url want = c.want;
      // These strings own the text that the views in `want` refer to, one for each of the seven
      // parts listed below. The fixed array keeps them in place; moving a short string could leave
      // its view dangling. The scheme is not in the list because the patterns have no "~" there.
      std::string filled[7];  // what the parts of `want` look at
      std::string* next = filled;
      for (std::string_view* part : {&want.user_info, &want.host, &want.hostname, &want.port,
                                     &want.opaque, &want.path, &want.raw_query}) {
        *next = fill(*part, n);
        *part = *next++;
      }
      auto parsed = ParseRequestUri(text);
      ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().Message();
      EXPECT_EQ(*parsed, want) << text;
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
