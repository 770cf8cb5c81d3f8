#include "platform/cli/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The option set of the certificate command.
struct CertFlags {
  // Must stay the first member: members are initialized in declaration order, and the initializers
  // below call into `set`. The pointers refer to values the set keeps alive, so they are good for
  // as long as this struct.
  cli::FlagSet set{"cert"};
  const std::string* domain =
      set.String("domain", "lumiagent-webhook.lumiagent.svc", "set cert domain");
  const int64_t* ca = set.Int64(
      "caExpireHours", 87600, "root cert expire hours when generate certs", cli::HoursFitDuration);
  const int64_t* tls =
      set.Int64("tlsExpireHours", 87600, "server and client cert expire hours when generate certs",
                cli::HoursFitDuration);
};

// The options stand in name order, although CertFlags declares the domain first. The widest head,
// "      --tlsExpireHours int", is 26 characters, so each help text starts after 29.
constexpr const char* kUsage =
    "Usage of cert:\n"
    "      --caExpireHours int    root cert expire hours when generate certs (default 87600)\n"
    "      --domain string        set cert domain (default \"lumiagent-webhook.lumiagent.svc\")\n"
    "      --tlsExpireHours int   server and client cert expire hours when generate certs "
    "(default 87600)\n";

// Has to match the default declared in CertFlags, since rows that leave the domain alone are
// compared with it.
constexpr const char* kDefaultDomain = "lumiagent-webhook.lumiagent.svc";

// Rows fill the members in order and may stop early, leaving the rest at the declared defaults. A
// row that changes only the last number must therefore spell out the domain and the first number
// too.
struct ParseCase {
  const char* label;
  std::vector<std::string> args;
  cli::Outcome outcome;
  std::string error;  // for kError
  // Values after a successful parse.
  std::string domain = kDefaultDomain;
  int64_t ca = 87600;
  int64_t tls = 87600;
};

TEST(FlagSetParse, FollowsTheOptionRules) {
  using cli::Outcome;
  const std::vector<ParseCase> cases = {
      {"no arguments", {}, Outcome::kParsed, ""},
      {"positionals anywhere and both value forms",
       {"a", "--domain=x.y.svc", "", "b", "--caExpireHours", "5", "c"},
       Outcome::kParsed,
       "",
       "x.y.svc",
       5},
      {"next argument taken whatever it looks like",
       {"--domain", "--caExpireHours=5"},
       Outcome::kParsed,
       "",
       "--caExpireHours=5"},
      {"negative value in the next argument",
       {"--tlsExpireHours", "-1"},
       Outcome::kParsed,
       "",
       kDefaultDomain,
       87600,
       -1},
      {"empty value after equals sign", {"--domain="}, Outcome::kParsed, "", ""},
      {"empty next argument", {"--domain", ""}, Outcome::kParsed, "", ""},
      {"value keeps later equals signs", {"--domain=a=b"}, Outcome::kParsed, "", "a=b"},
      {"last value wins",
       {"--caExpireHours=1", "--domain=a", "--caExpireHours", "2", "--domain=b"},
       Outcome::kParsed,
       "",
       "b",
       2},
      {"lone dash ignored",
       {"-", "--tlsExpireHours=3", "-"},
       Outcome::kParsed,
       "",
       kDefaultDomain,
       87600,
       3},
      {"double dash ends the options",
       {"--caExpireHours=1", "--", "--caExpireHours=2", "--bogus", "-x", "--domain"},
       Outcome::kParsed,
       "",
       kDefaultDomain,
       1},
      {"test runner arguments ignored", {"-test.v", "-test.run=X", "-test."}, Outcome::kParsed, ""},
      {"integer literal forms",
       {"--caExpireHours=0x10", "--tlsExpireHours=010"},
       Outcome::kParsed,
       "",
       kDefaultDomain,
       16,
       8},
      {"underscores",
       {"--caExpireHours=1_000", "--tlsExpireHours=+0b1_1"},
       Outcome::kParsed,
       "",
       kDefaultDomain,
       1000,
       3},
      {"largest hour count",
       {"--caExpireHours=2562047", "--tlsExpireHours=-2562047"},
       Outcome::kParsed,
       "",
       kDefaultDomain,
       2562047,
       -2562047},

      {"-h", {"-h"}, Outcome::kHelp, ""},
      {"--help", {"--help"}, Outcome::kHelp, ""},
      {"-help", {"-help"}, Outcome::kHelp, ""},
      {"-hx", {"-hx"}, Outcome::kHelp, ""},
      {"--help with a value", {"--help=no"}, Outcome::kHelp, ""},
      {"help after options", {"--domain=a", "x", "-h", "--bogus"}, Outcome::kHelp, ""},

      {"one-dash long option",
       {"-domain=x"},
       Outcome::kError,
       "unknown shorthand flag: 'd' in -domain=x"},
      {"unknown letter", {"-x"}, Outcome::kError, "unknown shorthand flag: 'x' in -x"},
      {"non-ASCII letter",
       {"-\xc3\xa9t\xc3\xa9"},
       Outcome::kError,
       "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9t\xc3\xa9"},
      {"invalid UTF-8 letter",
       {"-\xff"},
       Outcome::kError,
       "unknown shorthand flag: '\xef\xbf\xbd' in -\xff"},
      {"quote as letter", {"-'"}, Outcome::kError, "unknown shorthand flag: '\\'' in -'"},
      {"unknown long option", {"--bogus=1"}, Outcome::kError, "unknown flag: --bogus"},
      {"names are case-sensitive", {"--Domain", "x"}, Outcome::kError, "unknown flag: --Domain"},
      {"test prefix needs one dash", {"--test.v"}, Outcome::kError, "unknown flag: --test.v"},
      {"first error ends the parse", {"--bogus", "-h"}, Outcome::kError, "unknown flag: --bogus"},
      {"three dashes", {"---x"}, Outcome::kError, "bad flag syntax: ---x"},
      {"three dashes alone", {"---"}, Outcome::kError, "bad flag syntax: ---"},
      {"empty name", {"--=x"}, Outcome::kError, "bad flag syntax: --=x"},
      {"missing text value",
       {"x", "--domain"},
       Outcome::kError,
       "flag needs an argument: --domain"},
      {"missing number",
       {"--tlsExpireHours"},
       Outcome::kError,
       "flag needs an argument: --tlsExpireHours"},
      {"bad number",
       {"--caExpireHours=abc"},
       Outcome::kError,
       "invalid argument \"abc\" for \"--caExpireHours\" flag: invalid syntax"},
      {"empty number",
       {"--tlsExpireHours="},
       Outcome::kError,
       "invalid argument \"\" for \"--tlsExpireHours\" flag: invalid syntax"},
      {"number quoted with escapes",
       {"--caExpireHours", "1\t\"2\""},
       Outcome::kError,
       "invalid argument \"1\\t\\\"2\\\"\" for \"--caExpireHours\" flag: invalid syntax"},
      {"beyond 64 bits",
       {"--caExpireHours=9223372036854775808"},
       Outcome::kError,
       "invalid argument \"9223372036854775808\" for \"--caExpireHours\" flag: value out of "
       "range"},
      // An hour count whose nanoseconds overflow would wrap into a nonsense validity.
      {"hours beyond a nanosecond duration",
       {"--tlsExpireHours=2562048"},
       Outcome::kError,
       "invalid argument \"2562048\" for \"--tlsExpireHours\" flag: value out of range: 2562048 "
       "hours do not fit a 64-bit nanosecond duration (limit 2562047)"},
      {"the first hour count below the negative bound",
       {"--caExpireHours=-2562048"},
       Outcome::kError,
       "invalid argument \"-2562048\" for \"--caExpireHours\" flag: value out of range: -2562048 "
       "hours do not fit a 64-bit nanosecond duration (limit 2562047)"},
      {"negative hours beyond a nanosecond duration",
       {"--caExpireHours", "-0x7fffffffffffffff"},
       Outcome::kError,
       "invalid argument \"-0x7fffffffffffffff\" for \"--caExpireHours\" flag: value out of "
       "range: -9223372036854775807 hours do not fit a 64-bit nanosecond duration (limit "
       "2562047)"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    CertFlags flags;
    const cli::ParseResult result = flags.set.Parse(c.args);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.error.Message(), c.error);
    if (c.outcome == Outcome::kParsed) {
      EXPECT_EQ(*flags.domain, c.domain);
      EXPECT_EQ(*flags.ca, c.ca);
      EXPECT_EQ(*flags.tls, c.tls);
    }
  }
}

// Pins the order of lookup in Parse: declared names are searched before the built-in meaning of
// "--help" applies.
TEST(FlagSetParse, DeclaredHelpOptionIsAnOrdinaryOption) {
  cli::FlagSet set("prog");
  const std::string* help = set.String("help", "", "topic");
  // The argument vector is gone after this statement. Reading `*help` below still works because
  // the setter copied the text.
  const cli::ParseResult result = set.Parse(std::vector<std::string>{"--help=flags"});
  EXPECT_TRUE(result.Ok());
  EXPECT_EQ(*help, "flags");
  // The one-dash form still asks for help: there are no one-letter options.
  EXPECT_EQ(set.Parse(std::vector<std::string>{"-h"}).outcome, cli::Outcome::kHelp);
}

// Compares a fresh set, so the defaults shown are those given at declaration.
TEST(FlagSetUsage, ListsOptionsAlphabeticallyAtOneColumn) {
  CertFlags flags;
  EXPECT_EQ(flags.set.Usage(), kUsage);
}

// Each head, such as "      --q string", is at most 16 characters, which puts the help column at
// 19; the second line of the help for "s" is indented by the same 19 spaces. The options are
// declared as n, s, q but listed as n, q, s. The default of "q" appears quoted and escaped, while
// 0 and the empty text show none.
TEST(FlagSetUsage, ZeroDefaultsLeftOutAndHelpLinesIndented) {
  cli::FlagSet set("./bin/tool");
  set.Int64("n", 0, "count");
  set.String("s", "", "first\nsecond");
  set.String("q", "a\"b", "quoted");
  EXPECT_EQ(set.Usage(),
            "Usage of ./bin/tool:\n"
            "      --n int      count\n"
            "      --q string   quoted (default \"a\\\"b\")\n"
            "      --s string   first\n"
            "                   second\n");
}

// One set serves all three parses. That works because none of these argument lists stores a value,
// and Parse keeps no other state between calls.
TEST(FlagSetOutput, RoutesTextsByOutcome) {
  CertFlags flags;
  const cli::ParseResult error = flags.set.Parse(std::vector<std::string>{"--x"});
  // Standard error gets the error line followed by the usage, standard output the error line
  // alone.
  EXPECT_EQ(flags.set.StderrText(error), std::string("unknown flag: --x\n") + kUsage);
  EXPECT_EQ(cli::FlagSet::StdoutText(error), "unknown flag: --x\n");

  const cli::ParseResult help = flags.set.Parse(std::vector<std::string>{"-h"});
  EXPECT_EQ(flags.set.StderrText(help), kUsage);
  EXPECT_EQ(cli::FlagSet::StdoutText(help), std::string(cli::kHelpNote) + "\n");

  // An empty argument list is a success, and success leaves both streams empty.
  const cli::ParseResult ok = flags.set.Parse(std::vector<std::string>{});
  EXPECT_EQ(flags.set.StderrText(ok), "");
  EXPECT_EQ(cli::FlagSet::StdoutText(ok), "");
}

}  // namespace
