#include "platform/k8s/quantity.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace k8s::resource {
namespace {

struct Case {
  std::string_view in;
  std::string_view out;
};

// Every suffix of the grammar.
constexpr std::string_view kSuffixes[] = {"",  "n", "u",  "m",  "k",  "M",  "G",  "T",
                                          "P", "E", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};

TEST(QuantityTest, WritesCanonicalForm) {
  const Case cases[] = {
      {"0", "0"},
      {"1000m", "1"},
      {"0.5Gi", "512Mi"},
      {"100m", "100m"},
      {"1e3", "1e3"},
      {"1000", "1k"},
      {"1500", "1500"},
      {"1.5", "1500m"},
      {"0.5", "500m"},
      {"1024", "1024"},
      {"1024Ki", "1Mi"},
      {"1536Ki", "1536Ki"},
      {"1.5Gi", "1536Mi"},
      {"0.5Ki", "512"},
      {"1Ki", "1Ki"},
      {"2048", "2048"},
      {"1.0001Ki", "1024102400u"},
      {"1n", "1n"},
      {"0.1m", "100u"},
      {"1e-10", "1e-9"},  // rounded up to a nano, exponent family kept
      {"0.0000000001", "1n"},
      {"-0.0000000001", "-1n"},
      {"12e2", "1200"},  // e-form only when it is already a multiple of three
      {"1.5e3", "1500"},
      {"1e-3", "1e-3"},
      {"10E", "10E"},
      {"1000E", "1000E"},               // no suffix beyond exa: the digits carry it
      {"16Ei", "9223372036854775807"},  // binary amounts are capped
      {"8Ei", "9223372036854775807"},
      {"7Ei", "7Ei"},
      {"3000000000000000000Ki", "9223372036854775807"},
      {"-1Ki", "-1Ki"},
      {"-1500m", "-1500m"},
      {"0m", "0"},
      {"0Ki", "0"},
      {"-0", "0"},
      {"00100", "00100"},  // leading zeros pass the canonical check in Kubernetes too
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"1.G", "1.G"},
      {".5", "500m"},
      {"5k", "5k"},
      {"5000k", "5M"},
      {"1e+3", "1e+3"},  // read text is kept when already canonical, as Kubernetes keeps it
      {"+1", "+1"},
      {"2048Ki", "2Mi"},
      {"1T", "1T"},
      {"1000G", "1T"},
  };
  for (const Case& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_TRUE(q.has_value()) << c.in << ": " << q.error().Message();
    EXPECT_EQ(q->String(), c.out) << c.in;
    // The written text reads back to the same amount and the same text.
    auto again = Quantity::Parse(q->String());
    ASSERT_TRUE(again.has_value()) << c.out;
    EXPECT_EQ(*again, *q) << c.in;
    EXPECT_EQ(again->String(), c.out) << c.in;
  }
}

TEST(QuantityTest, RejectsMalformedText) {
  const std::string_view regex_error =
      "quantities must match the regular expression "
      "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
  const std::string_view suffix_error = "unable to parse quantity's suffix";
  const Case cases[] = {
      {"", regex_error},     {"abc", regex_error},
      {"1 k", regex_error},  {"1.2.3", regex_error},
      {"Ki", regex_error},   {"-", regex_error},
      {".", regex_error},    {"1e3e", regex_error},
      {"1x", regex_error},   {"1kk", suffix_error},
      {"1e", suffix_error},  {"1KI", regex_error},
      {"1mi", suffix_error}, {"1e99999999999", suffix_error},
  };
  for (const Case& c : cases) {
    auto q = Quantity::Parse(c.in);
    ASSERT_FALSE(q.has_value()) << c.in;
    EXPECT_EQ(q.error().Message(),
              "invalid quantity \"" + std::string(c.in) + "\": " + std::string(c.out));
  }
}

// Parse takes the forms resources mostly hold by a quick path; whether it does or not, it must
// give exactly what the full grammar gives, text kept or not, and the same errors.
TEST(QuantityTest, QuickPathAgreesWithFullGrammar) {
  const std::string_view numbers[] = {"1",
                                      "7",
                                      "8",
                                      "9",
                                      "12",
                                      "100",
                                      "999",
                                      "1000",
                                      "1024",
                                      "1536",
                                      "4096",
                                      "2000",
                                      "1001",
                                      "123456789012345678",
                                      "999999999999999999"};
  std::vector<std::string> texts = {
      "",   "0",    "01",  "+1",  "-1", "1.5", "1e3", "1 ",
      " 1", "1Ki ", "1kk", "1KI", "1i", "1x",  "1mi", "1234567890123456789",
      "9Ei"};
  for (std::string_view number : numbers) {
    for (std::string_view suffix : kSuffixes)
      texts.push_back(std::string(number) + std::string(suffix));
  }
  for (const std::string& text : texts) {
    auto quick = Quantity::Parse(text);
    auto full = Quantity::ParseFull(text);
    ASSERT_EQ(quick.has_value(), full.has_value()) << text;
    if (!full) {
      EXPECT_EQ(quick.error().Message(), full.error().Message()) << text;
      continue;
    }
    EXPECT_EQ(quick->String(), full->String()) << text;
    EXPECT_EQ(quick->Cmp(*full), 0) << text;
    EXPECT_EQ(quick->format(), full->format()) << text;
  }
}

// The pattern that schemas hold quantity text to takes what Parse takes, so that the API server
// stores no amount the operator cannot read; it is narrower only in the exponent's length.
TEST(QuantityTest, PatternTakesWhatParseTakes) {
  const std::regex pattern(std::string(Quantity::kPattern), std::regex::ECMAScript);
  for (std::string_view text : {"0", "-0", "+0", "007", "1.", ".5", "+.5m", "-1.5", "1e3", "1E3",
                                "1e+3", "1e-3", "1E", "0.5Gi", "1e999999999", "1E+999999999"}) {
    EXPECT_TRUE(Quantity::Parse(text).has_value()) << text;
    EXPECT_TRUE(std::regex_match(std::string(text), pattern)) << text;
  }
  for (std::string_view text :
       {"",   ".",    "-",    "+",    "1.2.3", "abc",  "Ki",           "1 k",
        " 1", "1 ",   "1kk",  "1KI",  "1ki",   "1mi",  "1i",           "1x",
        "1e", "1e3e", "1ee3", "1e3.", "1e-",   "1Mi3", "1e99999999999"}) {
    EXPECT_FALSE(Quantity::Parse(text).has_value()) << text;
    EXPECT_FALSE(std::regex_match(std::string(text), pattern)) << text;
  }
  for (std::string_view number : {"1", "12.5", "0.001", "999999999999999999999"}) {
    for (std::string_view suffix : kSuffixes) {
      const std::string text = std::string(number) += suffix;
      EXPECT_EQ(std::regex_match(text, pattern), Quantity::Parse(text).has_value()) << text;
    }
  }
  // Parse takes any exponent within 32 bits; the pattern nine digits.
  EXPECT_TRUE(Quantity::Parse("1e1000000000").has_value());
  EXPECT_FALSE(std::regex_match("1e1000000000", pattern));
}

TEST(QuantityTest, ComparesByValue) {
  auto a = Quantity::Parse("1");
  auto b = Quantity::Parse("1000m");
  auto c = Quantity::Parse("1Ki");
  auto d = Quantity::Parse("-2");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(*a, *b);
  EXPECT_LT(a->Cmp(*c), 0);
  EXPECT_GT(a->Cmp(*d), 0);
  EXPECT_EQ(Quantity::FromInt64(1024, Format::kBinarySI).String(), "1Ki");
  EXPECT_EQ(Quantity().String(), "0");
  // A binary amount that is no multiple of 1024 is written plain, as Kubernetes does.
  EXPECT_EQ(Quantity::Parse("812.5Ki")->String(), "832000");
}

}  // namespace
}  // namespace k8s::resource
